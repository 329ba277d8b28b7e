// bic939_probe_server_test.cpp - the real parameter server against a 939
// whose first identification read is lost on the line: the controller is
// served as the 939 it is, not as the Qrz fallback that any controller
// answering register 10 would become. What the server asked is read from
// the simulator's request log.
#include <gtest/gtest.h>

#include <string>

#include "family_server_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using famtest::Answer;
using famtest::Server;

TEST(Bic939ProbeServer, LostIdentificationReadIsServedAs939) {
    kest_test::TempDir dir("bic939-probe");
    // The link sends a failed read three times: the whole first read of the
    // identification (registers 0..16) gets no answer.
    kestsim::SimProcess sim({"--profile", "939", "--model", "1", "--fail-next", "3:none"});
    Server server(dir.path(), sim.tty(), 0.01);
    Answer device = famtest::get_when_up(server, "/device");
    EXPECT_EQ(device.body, "{\"device_family\":\"BIC 939\",\"model_name\":\"Tarnel DF\"}")
        << kest_test::read_file(dir.path() + "/stderr.txt");

    int lost = 0, qrz_reads = 0;
    for (const kestsim::Request &r : sim.requests()) {
        if (r.reply == "none") lost++;
        // The Qrz family's identification: register 10 alone.
        if (r.function == 3 && r.address == 10 && r.count == 1) qrz_reads++;
    }
    EXPECT_EQ(lost, 3);
    EXPECT_EQ(qrz_reads, 0) << "the Qrz family was asked";
}

}  // namespace

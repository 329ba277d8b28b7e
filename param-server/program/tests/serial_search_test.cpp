// Serial-port search: the candidate list (forced path, board list, patterns
// from KEST_SERIAL_PORTS), the line-setting order, and a real search against
// the simulated controller on a pty.
#include "serial_search.h"

#include <gtest/gtest.h>
#include <kestutil.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim_process.h"
#include "test_support.h"

namespace {

using kest_test::LogCapture;

// Copies each entry into a std::string before the array is freed, so the returned list owns its
// text. The array ends at a null pointer. A null array records a failure and gives an empty list
// instead of being walked.
std::vector<std::string> candidates(const char *forced) {
    std::vector<std::string> out;
    char **ports = serial_candidate_ports(forced);
    EXPECT_NE(ports, nullptr);
    for (char **p = ports; p != nullptr && *p != nullptr; p++) out.push_back(*p);
    serial_free_ports(ports);
    return out;
}

// Each test gets its own directory of empty files named like serial devices. Plain files are
// enough because the tests using it only build the candidate list and open no port. No ttymxc4 is
// created, which lets a test tell a fixed path from a pattern match.
class SerialCandidates : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
        for (const char *name :
             {"ttyUSB10", "ttyUSB2", "ttyUSB0", "tty.usbserial-B", "tty.usbserial-A", "ttyS0"})
            std::ofstream(dir + "/" + name) << "";
    }
    // The environment belongs to the whole process, so a list left set here would reach the tests
    // that run later.
    void TearDown() override {
        unsetenv("KEST_SERIAL_PORTS");
        ASSERT_TRUE(tmp.remove());
    }
    kest_test::TempDir tmp{"serial-search"};
    std::string dir;
};

// Sorting is by character, not by number: ttyUSB10 comes before ttyUSB2 because '1' is less than
// '2'. It also stays within one pattern: tty.usbserial-A would precede ttyUSB0 in a sort of the
// whole list, yet it follows because its pattern is listed later. ttyS0 matches no pattern and
// must not appear.
TEST_F(SerialCandidates, BoardListIsFixedPortThenEachPatternSorted) {
    EXPECT_STREQ(SERIAL_DEFAULT_PORTS, "/dev/ttymxc4:/dev/ttyUSB*:/dev/tty.usbserial-*");
    // Same entries and order as the default list, moved from /dev into the test directory so the
    // machine's real ports cannot affect the result.
    const std::string list = dir + "/ttymxc4:" + dir + "/ttyUSB*:" + dir + "/tty.usbserial-*";
    setenv("KEST_SERIAL_PORTS", list.c_str(), 1);
    // The fixed port is tried although it does not exist; patterns give only
    // their matches, sorted by name.
    EXPECT_EQ(candidates(nullptr), (std::vector<std::string>{
                                       dir + "/ttymxc4",
                                       dir + "/ttyUSB0",
                                       dir + "/ttyUSB10",
                                       dir + "/ttyUSB2",
                                       dir + "/tty.usbserial-A",
                                       dir + "/tty.usbserial-B",
                                   }));
}

TEST_F(SerialCandidates, ForcedPathAloneAndEmptyPatterns) {
    setenv("KEST_SERIAL_PORTS", (dir + "/ttyUSB*").c_str(), 1);
    // The variable still holds a pattern with three matches, so a single result shows that the
    // forced path replaces the list and is not added to it.
    EXPECT_EQ(candidates("/dev/forced"), std::vector<std::string>{"/dev/forced"});
    // Three entries: a pattern without matches, an empty one between the two colons, and ttyS?,
    // where the question mark stands for one character. Only the last gives a candidate.
    setenv("KEST_SERIAL_PORTS", (dir + "/nothing*::" + dir + "/ttyS?").c_str(), 1);
    EXPECT_EQ(candidates(nullptr), std::vector<std::string>{dir + "/ttyS0"});
}

TEST(SerialLineSettings, RowsInTryOrder) {
    struct Row {
        int baud, slave, stop;
        char parity;
        int timeout;
    };
    const Row expected[] = {
        {9600, 28, 2, 'N', 500},
        {19200, 1, 1, 'N', 500},
        {57600, 1, 1, 'N', 2000},
        {115200, 1, 1, 'E', 500},
    };
    // Must stop the test on a mismatch, since the loop below indexes expected by the program's own
    // count.
    ASSERT_EQ(serial_line_setting_count, sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < serial_line_setting_count; i++) {
        SCOPED_TRACE(i);
        const serial_line_setting_t &s = serial_line_settings[i];
        EXPECT_EQ(s.baud, expected[i].baud);
        EXPECT_EQ(s.slave_address, expected[i].slave);
        EXPECT_EQ(s.stop_bits, expected[i].stop);
        EXPECT_EQ(s.parity, expected[i].parity);
        EXPECT_EQ(s.response_timeout_ms, expected[i].timeout);
    }
}

TEST(SerialSearch, PortThatCannotOpenTriesEveryRowAndGivesNothing) {
    LogCapture log;
    // A non-null marker that is never dereferenced. It proves that a failed search overwrites the
    // caller's pointer with null.
    bic_t *bic = reinterpret_cast<bic_t *>(1);
    const char *port = "/nonexistent/ttyNONE";
    EXPECT_EQ(try_device_init(port, false, nullptr, &bic), nullptr);
    EXPECT_EQ(bic, nullptr);
    EXPECT_EQ(log.texts_starting("try_device_init: Could not connect"),
              (std::vector<std::string>{
                  "try_device_init: Could not connect to BIC device at /nonexistent/ttyNONE using "
                  "baud rate 9600 and stop bits 2",
                  "try_device_init: Could not connect to BIC device at /nonexistent/ttyNONE using "
                  "baud rate 19200 and stop bits 1",
                  "try_device_init: Could not connect to BIC device at /nonexistent/ttyNONE using "
                  "baud rate 57600 and stop bits 1",
                  "try_device_init: Could not connect to BIC device at /nonexistent/ttyNONE using "
                  "baud rate 115200 and stop bits 1",
              }));
    std::vector<std::string> modbus = log.texts_starting("init_bic_connection: Modbus error");
    // Four failures, one for each line setting. The assertion also guards the modbus[0] access
    // below.
    ASSERT_EQ(modbus.size(), 4u);
    EXPECT_EQ(
        modbus[0],
        "init_bic_connection: Modbus error while initializing BIC: No such file or directory");
}

// The first row opens the port but gets no identification at address 28, so the search moves on to
// 19200 baud and address 1.
TEST(SerialSearch, ControllerAtSlaveOneIsFoundOnSecondRowAfterFirst) {
    kestsim::SimProcess sim({"--slave", "1"});
    kest_test::TempDir tmp("serial-search-db");
    ASSERT_FALSE(tmp.path().empty());
    const std::string db = tmp.file("store.db");
    local_store_t *ls = nullptr;
    ASSERT_EQ(ls_create(db.c_str(), &ls), LS_OK);

    LogCapture log;
    bic_t *bic = nullptr;
    device_t *dev = serial_find_device(sim.tty().c_str(), false, ls, &bic);
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(bic, nullptr);
    const std::string tty = sim.tty();
    EXPECT_EQ(log.texts_starting("try_device_init: Could not identify"),
              std::vector<std::string>{"try_device_init: Could not identify device at " + tty +
                                       " using baud rate 9600, stop bits 2, and slave address 28"});
    // Two connections but one failed identification: opening the port succeeds whatever the slave
    // address, so "Connected" alone does not mean the controller was found.
    EXPECT_EQ(log.texts_starting("try_device_init: Connected"),
              (std::vector<std::string>{
                  "try_device_init: Connected to device at " + tty +
                      " using baud rate 9600 and stop bits 2",
                  "try_device_init: Connected to device at " + tty +
                      " using baud rate 19200 and stop bits 1",
              }));

    // On the wire: only slave 28 until the first row gave up, then slave 1.
    std::vector<kestsim::Request> requests = sim.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().slave, 28);
    // Latches at the first request to slave 1. The order 28, 28, 1, 1 passes, while 28, 1, 28
    // fails at the last request.
    bool switched = false;
    for (const auto &r : requests) {
        if (r.slave == 1)
            switched = true;
        else
            EXPECT_FALSE(switched) << "slave 28 asked again after slave 1";
    }
    EXPECT_TRUE(switched);

    device_free(dev);
    bic_close(bic);
    // The store has to be closed before the directory holding its file is removed.
    ls_close(&ls);
    ASSERT_TRUE(tmp.remove());
}

}  // namespace

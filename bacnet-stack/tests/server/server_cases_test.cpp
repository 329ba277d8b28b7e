// The answer table of the device server (tests/data/server/answers.cases):
// each request APDU goes to a freshly set-up test device and the APDU of
// its one answer must equal the expected octets.  Wireshark's dissector
// must then read every framed answer without a malformed packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server_test_support.h"
#include "test_needs.h"

using namespace DVKBACnetAPI;
using namespace server_test;

namespace {

// Plays a table of requests against the device server and checks the answers twice, octet for
// octet and through Wireshark's tools. ReadCases turns each line "name | request | answer" into a
// Case, whose line number serves failure messages. RunAll asks a new device per case, compares,
// and returns the framed answers in table order. The Wireshark test writes them out in that order
// and pairs row i of tshark's output with answer i, so no step may drop or reorder one.
struct Case {
    int line;
    std::string name;
    std::string request;
    std::string answer;
};

// Also strips the carriage return of a CRLF file. Text of blanks alone has no first position and
// gives an empty string before substr is reached.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::vector<Case> ReadCases() {
    std::vector<Case> cases;
    std::ifstream in(SERVER_CASES_DIR "/answers.cases");
    EXPECT_TRUE(in.good()) << "cannot read answers.cases";
    std::string line;
    // Skipped lines are counted too, so the number is the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // The empty test comes first, so that [0] looks at a real character.
        if (Trim(line).empty() || Trim(line)[0] == '#') continue;
        std::stringstream fields(line);
        // A field the line lacks stays empty.
        Case c{number, "", "", ""};
        std::getline(fields, c.name, '|');
        std::getline(fields, c.request, '|');
        std::getline(fields, c.answer, '|');
        c.name = Trim(c.name);
        c.request = Trim(c.request);
        c.answer = Trim(c.answer);
        EXPECT_FALSE(c.request.empty()) << "line " << number;
        cases.push_back(c);
    }
    return cases;
}

// "48 65" with blanks normalised the way ToHex writes.
std::string Normal(const std::string& hex) { return hex == "-" ? hex : ToHex(Hex(hex)); }

class ServerCasesTest : public ServerTest {
  protected:
    // Every case against a device of its own; the framed answers.
    std::vector<Octets> RunAll() {
        std::vector<Octets> answers;
        for (const Case& c : ReadCases()) {
            SCOPED_TRACE("answers.cases:" + std::to_string(c.line) + " " + c.name);
            // A new host drops the messages of the case before; otherwise front() below would
            // still be an earlier answer.
            host = Host();
            Start(DefaultOptions());
            // EXPECT lets the remaining cases run after a mismatch. The table's hex is normalised,
            // so its spacing does not matter.
            EXPECT_EQ(Ask(Hex(c.request)), Normal(c.answer));
            // A case that sends nothing adds no entry, so the list may be shorter than the table.
            if (!host.sent.empty()) answers.push_back(host.sent.front().message);
        }
        return answers;
    }
};

TEST_F(ServerCasesTest, EveryCaseGetsItsAnswer) {
    const std::vector<Octets> answers = RunAll();
    // Keeps a run without a single answer from passing.
    EXPECT_GT(answers.size(), 0u);
}

bool Installed(const char* program) {
    // The shell's "command -v" exits with 0 only when it finds the program.
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(ServerCasesTest, WiresharkReadsEveryAnswer) {
    KEST_NEEDS(Installed("tshark") && Installed("text2pcap"),
               "tshark or text2pcap is not installed");
    const std::vector<Octets> answers = RunAll();
    ASSERT_FALSE(answers.empty());

    // mkdtemp replaces the X's in place, so this must be a writable array.
    char dir[] = "/tmp/server_cases_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string dump = std::string(dir) + "/answers.txt";
    const std::string pcap = std::string(dir) + "/answers.pcap";
    {
        // The stream closes at the end of this block, which flushes the file before text2pcap
        // reads it.
        std::ofstream out(dump);
        for (const Octets& message : answers) {
            // Writes a hex dump of 16 octets a line. A message of 20 octets gives lines at 000000
            // and 000010; the return to offset 0 tells text2pcap that a new packet begins.
            for (size_t i = 0; i < message.size(); i += 16) {
                char offset[24];
                std::snprintf(offset, sizeof offset, "%06zx", i);
                out << offset;
                for (size_t j = i; j < message.size() && j < i + 16; ++j) {
                    char octet[4];
                    std::snprintf(octet, sizeof octet, " %02x", message[j]);
                    out << octet;
                }
                out << "\n";
            }
        }
    }
    // The dummy UDP header with port 47808, BACnet/IP's own, makes tshark choose its BACnet
    // dissector.
    const std::string convert =
        "text2pcap -q -u 47808,47808 " + dump + " " + pcap + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    // Prints one line per frame, such as "3||2" for frame 3, not malformed, PDU type 2.
    const std::string read =
        "tshark -r " + pcap +
        " -T fields -E separator='|' -e frame.number -e _ws.malformed -e bacapp.type"
        " 2>/dev/null";
    FILE* pipe = popen(read.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> rows;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) rows.push_back(Trim(line));
    pclose(pipe);
    // Removed before the checks below, as a failing ASSERT would leave the function early.
    std::system(("rm -rf " + std::string(dir)).c_str());

    // Must be an ASSERT, since the loop uses one index for both lists.
    ASSERT_EQ(rows.size(), answers.size()) << "one frame per answer";
    for (size_t i = 0; i < rows.size(); ++i) {
        std::stringstream fields(rows[i]);
        std::string number, malformed, type;
        std::getline(fields, number, '|');
        std::getline(fields, malformed, '|');
        std::getline(fields, type, '|');
        EXPECT_TRUE(malformed.empty()) << "malformed: " << ToHex(answers[i]);
        const Octets apdu = ApduOf(answers[i]);
        ASSERT_FALSE(apdu.empty());
        // The type is the high half of the first octet: 0x30 must be read by tshark as "3".
        EXPECT_EQ(type, std::to_string(apdu[0] >> 4)) << "PDU type of " << ToHex(answers[i]);
    }
}

}  // namespace

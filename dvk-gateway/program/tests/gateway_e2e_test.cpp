// End-to-end tests of dvk-gateway in the test's own network namespace:
// the program started as a child with the REST stand-in (or the real
// parameter server and bic-sim) on 127.0.0.1:5050, served over TCP port 502
// and over RTU on a socat pty pair, read and written by mbpoll and
// pymodbus. Tables: REST documents -> register values.
#include <gtest/gtest.h>
#include <math.h>

#include <map>

#include "dvk_platform.h"
#include "gateway_test_support.h"
#include "server_chain.h"

using dvk_test::Child;
using dvk_test::Param;
using dvk_test::ParametersBody;
using dvk_test::WaitUntil;

namespace {

// Both documents have the same device_family, so the choice between the Tarnel and the Bran Nic
// tables hangs on model_name alone. The expected start-up lines show them as device types 0 and 1.
const char *kTarnelDevice = "{\"device_family\":\"BIC 939\",\"model_name\":\"Tarnel DF\"}";
const char *kBrannicDevice = "{\"device_family\":\"BIC 939\",\"model_name\":\"Brannic\"}";

// Tests change entries of the result by position ([1] baud rate, [2] address, [7] parity, [8]
// name), so a new entry belongs at the end. The third field is raw JSON: a text value carries its
// own inner quotes, a number or boolean has none.
std::vector<Param> Settings(const std::string &units = "C", const std::string &table = "mtr",
                            const std::string &name = "DVK Kestova Gateway") {
    // There is no "bas-port" here, so the gateway listens on 502 as mbpoll expects; the settings
    // test appends that entry later to provoke a restart.
    return {
        {"bas-temperature-units", "text", "\"" + units + "\""},
        {"bas-baud-rate", "integer", "9600"},
        {"bas-address", "integer", "1"},
        {"bas-table-version", "text", "\"" + table + "\""},
        {"bas-protocol", "text", "\"modbus\""},
        {"bas-enabled-bacnet-ip", "boolean", "true"},
        {"bas-enabled-bacnet-mstp", "boolean", "true"},
        {"bas-parity", "text", "\"none\""},
        {"bas-name", "text", "\"" + name + "\""},
        {"bas-bacnet-instance-base", "integer", "1000"},
    };
}

// Boiler values of the documents below.
std::vector<Param> Values() {
    // Temperatures are in °C whatever units the settings ask for. Some values are picked for their
    // edge: -5 reads 0 in a Celsius table but 230 in Fahrenheit, 37.8 % loses its fraction, and
    // 0.7 shows whether scaling by ten keeps 7.
    return {
        {"outlet-temperature", "temperature", "65.4"},
        {"inlet-temperature", "temperature", "-5"},
        {"flue-temperature", "temperature", "20.3"},
        {"active-setpoint", "temperature", "0.7"},
        {"cascade-setpoint", "temperature", "60"},
        {"system-pump-input-voltage", "percent", "37.8"},
        {"modulation-master", "percent", "55"},
        {"lockout-code", "integer", "12"},
        {"boiler-status-raw", "integer", "3"},
        {"cascade-leader-capacity", "integer", "100"},
        {"cascade-member-capacity-1", "integer", "80"},
        {"cascade-member-capacity-3", "integer", "60"},
        {"cascade-leader-power", "percent", "50.5"},
        {"cascade-slave-power-2", "percent", "20"},
        {"cascade-slave-error-code-7", "integer", "3"},
        {"mrhl-status", "boolean", "true"},
        {"flow-switch", "switch", "true"},
        {"gas-pressure-switch", "switch", "false"},
        {"air-pressure-switch", "switch", "true"},
        {"sh-thermostat", "switch", "true"},
        {"hw-thermostat", "switch", "false"},
        {"run-time-relay", "switch", "true"},
        {"flame-status-2", "switch", "true"},
        {"air-damper-proving-switch", "switch", "true"},
        {"outdoor-temperature", "temperature", "12.5"},
        {"hw-temperature", "temperature", "48.2"},
        {"bms-input-voltage", "percent", "40"},
        {"hw-tank-setpoint-actual", "temperature", "60"},
        {"system-supply-temperature", "temperature", "70.1"},
    };
}

// Puts the settings and the boiler values into one body, because the gateway gets both from the
// same GET "/parameters". The entries of a come first, in their own order.
std::string Document(const std::vector<Param> &a, const std::vector<Param> &b) {
    std::vector<Param> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return ParametersBody(all);
}

// The values a master reads, by register number (1, 10001, 30001, 40001).
using Registers = std::map<int, int>;

// Parses mbpoll's "[ref]: value" lines.
Registers ParseMbpoll(const std::string &out, int base) {
    // mbpoll counts references from 1 within each table, so the base turns them into register
    // numbers: "[9]: 654" read with base 30001 becomes 30009 -> 654, and "[5]: 1" with base 1
    // stays 5. Lines of another shape, such as mbpoll's banner, match no pair and are skipped.
    Registers values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        int ref = 0, value = 0;
        if (sscanf(out.c_str() + start, "[%d]: %d", &ref, &value) == 2)
            values[base + ref - 1] = value;
        // Checked after the line has been parsed, so a last line without a newline still counts.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return values;
}

// One Modbus table as both masters address it: mbpoll by its type number, the pymodbus script by
// the name of the operation. The base is the number of the first register, the count is how many
// the gateway serves from there.
struct Table {
    int mbpollType;  // -t
    const char *op;  // modbus_peer.py
    int base;
    int count;
};
// Tests pick tables by index ([0] coils, [2] input registers, [3] holding registers), so the order
// must stay. The counts are exact ends: the exception test asks for one register beyond them and
// expects exception 2.
const Table kTables[] = {{0, "coils", 1, 5},
                         {1, "inputs", 10001, 54},
                         {3, "input-registers", 30001, 34},
                         {4, "holding", 40001, 8}};

// Speed and odd parity of the gateway's end of the pty, as the gateway set them.
std::pair<int, bool> LineOf(const std::string &tty) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting for a carrier. If open fails the result is {-1, false}, which equals none
    // of the expected pairs, so the comparison fails instead of the helper.
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int ispeed = -1, ospeed = -1, odd = 0;
    if (fd >= 0) {
        platform_serial_get_line(fd, &ispeed, &ospeed, &odd);
        close(fd);
    }
    return {ospeed, odd != 0};
}

// The gateway as a child process with its serial port on a socat pair. Its
// waits end when the line or the poll shows up, or the gateway ends; the
// bounds are for a busy machine.
class Gateway {
  public:
    // With the default of 60 s the second poll stays well away from the first, so a short test
    // sees what start-up and its own writes left. Tests that need a changed document to be noticed
    // pass "1". No DVK_BACNET_LIBRARY is passed, and the "bacnet" start-up case expects the
    // loading of that library to fail.
    explicit Gateway(const std::string &serial, const std::string &pollSeconds = "60") {
        child_.reset(new Child({DVK_GATEWAY_PATH}, dir_.path() + "/gateway.out",
                               {{"DVK_SERIAL_PORT", serial}, {"DVK_POLL_SECONDS", pollSeconds}},
                               dir_.path()));
    }
    std::string Output() const { return child_->Output(); }
    // The wait also ends when the gateway exits, so the count is taken once more afterwards: an
    // exit without the line gives false at once instead of after the whole timeout, while a line
    // printed just before the exit still gives true.
    bool WaitLine(const std::string &line, double seconds = 60, size_t count = 1) {
        return WaitUntil(
                   [&] {
                       return dvk_test::CountLines(Output(), line) >= count || child_->Exited();
                   },
                   seconds) &&
               dvk_test::CountLines(Output(), line) >= count;
    }
    // Set-up done and the first poll over.
    bool WaitReady() { return WaitLine("Module setup completed.") && WaitPolls(1); }
    // Works like WaitLine, with the same second check after the wait, but counts polls, whose
    // lines differ from one another in the elapsed time.
    bool WaitPolls(size_t count, double seconds = 60) {
        return WaitUntil([&] { return Polls() >= count || child_->Exited(); }, seconds) &&
               Polls() >= count;
    }
    // The poll line ends in a varying time, so only its first 29 characters, the length of the
    // quoted text, are compared. A shorter line simply compares unequal.
    size_t Polls() const {
        size_t n = 0;
        for (const std::string &l : dvk_test::LogLines(Output()))
            if (l.compare(0, 29, "PollForValues: Time elapsed=[") == 0) ++n;
        return n;
    }
    Child &process() { return *child_; }

  private:
    // Declared before child_, so it is destroyed after it: the child is gone before the directory
    // that holds its output file and serves as its working directory.
    dvk_test::TempDir dir_;
    std::unique_ptr<Child> child_;
};

// mbpoll and pymodbus as masters of the gateway, over TCP and over RTU on
// a socat pty pair.
struct ModbusMasters : ::testing::Test {
    // Reads the whole table in one request: "-r 1" with the table's count, "-1" for a single poll
    // instead of mbpoll's endless one, "-o 3" for the timeout in seconds. EXPECT is used because
    // ASSERT cannot return from a function with a value; after a failure the map lacks the
    // registers that were not printed.
    Registers ReadTcpMbpoll(const Table &t, int unit = 1) {
        std::string out;
        int rc = dvk_test::RunCommand(
            {"mbpoll", "-m", "tcp", "-a", std::to_string(unit), "-t", std::to_string(t.mbpollType),
             "-r", "1", "-c", std::to_string(t.count), "-1", "-o", "3", "127.0.0.1"},
            &out);
        EXPECT_EQ(0, rc) << out;
        return ParseMbpoll(out, t.base);
    }
    // Speed, parity and unit are fixed at what Settings() and GatewaySettings() give the gateway:
    // 9600, none, 1. A test that moves the gateway to another unit has to use PeerRtu, which takes
    // the unit as an argument.
    Registers ReadRtuMbpoll(const Table &t) {
        std::string out;
        int rc =
            dvk_test::RunCommand({"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1",
                                  "-t", std::to_string(t.mbpollType), "-r", "1", "-c",
                                  std::to_string(t.count), "-1", "-o", "3", serial.MasterEnd()},
                                 &out);
        EXPECT_EQ(0, rc) << out;
        return ParseMbpoll(out, t.base);
    }
    // pymodbus: the lines it printed.
    std::vector<std::string> Peer(std::vector<std::string> args) {
        // The exit status is left aside on purpose of the comparison: callers judge the printed
        // lines, which are the values read, "ok" after a write, or "exception N" for a Modbus
        // error.
        std::vector<std::string> argv = {DVK_TEST_PYTHON, DVK_MODBUS_PEER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        dvk_test::RunCommand(argv, &out);
        return dvk_test::LogLines(out);
    }
    // The address is the one on the wire, counted from 0 within the table, so input register 30009
    // is address 8 and holding register 40006 is address 5. For a read the argument is the number
    // of points, for a write the values, separated by commas for several registers.
    std::vector<std::string> PeerTcp(const std::string &op, int address, const std::string &arg,
                                     int unit = 1) {
        return Peer(
            {"tcp", "127.0.0.1", "502", std::to_string(unit), op, std::to_string(address), arg});
    }
    std::vector<std::string> PeerRtu(const std::string &op, int address, const std::string &arg,
                                     int unit = 1) {
        return Peer({"rtu", serial.MasterEnd(), "9600", "N", std::to_string(unit), op,
                     std::to_string(address), arg});
    }
    Registers ReadPeer(bool tcp, const Table &t) {
        auto lines = tcp ? PeerTcp(t.op, 0, std::to_string(t.count))
                         : PeerRtu(t.op, 0, std::to_string(t.count));
        Registers values;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(!lines[i].empty() && isdigit(static_cast<unsigned char>(lines[i][0])))
                << lines[i];
            // Keeps an answer such as "exception 2" away from std::stoi, which would throw; the
            // check above has already recorded the failure. The cast is needed because isdigit is
            // undefined for a negative char.
            if (!lines[i].empty() && isdigit(static_cast<unsigned char>(lines[i][0])))
                values[t.base + static_cast<int>(i)] = std::stoi(lines[i]);
        }
        return values;
    }
    // Every register of the four tables as mbpoll reads them over TCP.
    Registers ReadAllTcp() {
        // One map can hold all four tables because their number ranges start at 1, 10001, 30001
        // and 40001 and do not overlap with the counts in kTables.
        Registers all;
        for (const Table &t : kTables)
            for (auto kv : ReadTcpMbpoll(t)) all[kv.first] = kv.second;
        return all;
    }
    // Every table over TCP and RTU, by mbpoll and pymodbus, against the
    // expected registers.
    void ExpectAllMasters(const Registers &expected, const std::string &what) {
        // Comparing whole maps also compares their keys, so a register that mbpoll did not print
        // fails here even where 0 is expected.
        EXPECT_EQ(expected, ReadAllTcp()) << what;
        for (const Table &t : kTables) {
            Registers rtu = ReadRtuMbpoll(t);
            Registers pyTcp = ReadPeer(true, t);
            Registers pyRtu = ReadPeer(false, t);
            for (int i = 0; i < t.count; ++i) {
                int reg = t.base + i;
                // at() throws for a register that is not in the expected map, so callers must pass
                // a complete one, as Expect() builds it, and not just the registers of interest.
                EXPECT_EQ(expected.at(reg), rtu[reg]) << what << " mbpoll rtu " << reg;
                EXPECT_EQ(expected.at(reg), pyTcp[reg]) << what << " pymodbus tcp " << reg;
                EXPECT_EQ(expected.at(reg), pyRtu[reg]) << what << " pymodbus rtu " << reg;
            }
        }
    }
    // The gateway opens one end and the RTU masters the other. The pair belongs to the fixture and
    // so outlives the gateways a test creates, which lets several of them run on the same line one
    // after another.
    dvk_test::SocatPair serial;
};

struct GatewayTest : ModbusMasters {
    void StartStandIn(const char *device, const std::string &parameters) {
        server.Set("GET", "/device", 200, device);
        server.Set("GET", "/parameters", 200, parameters);
        server.Set("POST", "/parameters", 200, "{\"success\":true}");
    }
    dvk_test::StandIn server;
};

using dvk_test::CountPrefix;

// Expected registers; every register of the four tables not listed reads 0.
Registers Expect(const Registers &nonZero) {
    // Starts with a 0 for each register in kTables and then lays the given ones over it. The
    // result therefore also claims that nothing else is set, so a value that turns up in a wrong
    // register fails the comparison.
    Registers all;
    for (const Table &t : kTables)
        for (int i = 0; i < t.count; ++i) all[t.base + i] = 0;
    for (auto kv : nonZero) all[kv.first] = kv.second;
    return all;
}

// What Values() gives in Celsius. Temperatures are in tenths: 65.4 reads 654 at 30009, while the
// inlet's -5 reads 0 and is not listed at 30010. The capacities add up at 30006, 100 + 80 + 60 =
// 240, and the powers at 30007, 50.5 + 20 = 70.5, cut to 70. The percentage 37.8 is cut to 37 at
// 30005.
const Registers kTarnelMtrCelsius = Expect({
    {1, 1},       {10001, 1},   {10002, 1},     {10005, 1},   {10009, 1},   {10023, 1},
    {10033, 1},   {10053, 1},   {30001, 0x113}, {30002, 64},  {30003, 1},   {30004, 600},
    {30005, 37},  {30006, 240}, {30007, 70},    {30008, 7},   {30009, 654}, {30011, 203},
    {30012, 55},  {30014, 3},   {30016, 12},    {30026, 16},  {30034, 3},   {40003, 40},
    {40004, 600}, {40005, 482}, {40006, 125},   {40007, 701},
});

// The start-up lines of the Modbus side up to "Module setup completed.".
std::vector<std::string> StartUpLines(const std::string &deviceLine,
                                      const std::string &instanceBase, const std::string &table) {
    // Only the device line, the instance base and the table name vary; units "C", address 1 and
    // 9600 baud are fixed, so the list fits only gateways started with those. The RS485 error
    // belongs to it: a pty has no such mode, and the gateway goes on and reports the port open.
    return {
        "DVK Kestova Gateway - HTTP REST to BACnet (IP and MSTP) and Modbus (TCP and RTU)",
        "Application Version: 0.08",
        "",
        "",
        "Application bootup...",
        "Extracting settings...",
        deviceLine,
        "\tBAS Protocol: modbus",
        "\tBAS Address: 1",
        "\tBAS Instance Base: " + instanceBase,
        "\tBAS Baud Rate: 9600",
        "\tBAS Parity: none",
        "\tBAS Device Name: DVK Kestova Gateway",
        "\tBAS Temperature Units: C",
        "\tBAS Port: 502",
        "\tBAS Network: 0",
        "\tBAS Table Version: " + table,
        "\tBAS BACnet IP Enabled: 1",
        "\tBAS BACnet MSTP Enabled: 1",
        "Database initialized.",
        "Setting up the application modules...",
        "Initializing Modbus Stacks...",
        "Modbus TCP Stack loaded successfully",
        "Listening on TCP Port 502",
        "Modbus RTU Stack loaded successfully",
        "Error: CSerial::Open: error when setting RS485 on serial port (25)",
        "Serial port open",
        "",
        "DVK Modbus Stack version 2.0.0 loaded",
        "Module setup completed.",
    };
}

}  // namespace

TEST_F(GatewayTest, StartUpLinesInOrder) {
    StartStandIn(kTarnelDevice, Document(Settings(), Values()));
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    std::string out = gateway.Output();
    std::vector<std::string> expected = StartUpLines(
        "\tDevice Type: Tarnel BIC-939 (0) - DeviceFamily=[BIC 939], ModelName=[Tarnel DF]", "1000",
        "MTR");
    auto lines = dvk_test::LogLines(out);
    ASSERT_GE(lines.size(), expected.size()) << out;
    // Only the beginning of the log is compared, because the first poll and whatever follows it
    // come after the set-up lines.
    EXPECT_EQ(expected, std::vector<std::string>(
                            lines.begin(), lines.begin() + static_cast<long>(expected.size())));
    // Every line that is not the second half of a logged "\n" carries the time.
    size_t start = 0, unstamped = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string raw = out.substr(start, end - start);
        size_t close = raw.find(']');
        // A stamp is "[", at least one digit and "]", with nothing else between. For "[12] text"
        // the bracket closes at 3 and the first non-digit from position 1 is also 3. The length is
        // tested first, so an empty line is never indexed.
        bool stamped = raw.size() > 2 && raw[0] == '[' && close != std::string::npos && close > 1 &&
                       raw.find_first_not_of("0123456789", 1) == close;
        if (!stamped) ++unstamped;
        start = end + 1;
    }
    EXPECT_EQ(2u, unstamped);  // the empty lines after "\n" and "Serial port open\n"
}

// One gateway serves four readers here, mbpoll and pymodbus over each transport. Agreement of all
// of them rules out a register that is right on TCP only, or that one master merely reads kindly.
TEST_F(GatewayTest, RegistersEqualTheParametersOverTcpAndRtu) {
    StartStandIn(kTarnelDevice, Document(Settings(), Values()));
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    ExpectAllMasters(kTarnelMtrCelsius, "stand-in");
}

// Fahrenheit is converted before the scaling and cut afterwards: 65.4 °C is 149.72 °F and reads
// 1497, and -5 °C is 23 °F and reads 230, no longer negative. The percentage at 30005 stays 37. In
// the other cases 10005 and 10011 tell the two Tarnel tables apart, and 30002 tells Tarnel (64)
// from Bran Nic (0).
TEST_F(GatewayTest, FahrenheitAndTheOtherTables) {
    struct Case {
        const char *what;
        const char *device;
        std::string units, table;
        Registers expected;  // registers checked (others not)
    } cases[] = {
        {"Tarnel MTR in F",
         kTarnelDevice,
         "F",
         "mtr",
         {{30004, 1400},
          {30008, 332},
          {30009, 1497},
          {30010, 230},
          {30011, 685},
          {40004, 1400},
          {40005, 1187},
          {40006, 545},
          {40007, 1581},
          {30005, 37}}},
        {"Tarnel Field Server",
         kTarnelDevice,
         "C",
         "field-server",
         {{10005, 0}, {10011, 1}, {30002, 64}, {30009, 654}, {1, 1}}},
        {"Bran Nic MTR",
         kBrannicDevice,
         "C",
         "mtr",
         {{30002, 0}, {10005, 1}, {10023, 0}, {30001, 0x113}, {30009, 654}}},
        {"Bran Nic Field Server",
         kBrannicDevice,
         "C",
         "field-server",
         {{10005, 1}, {10011, 0}, {30002, 0}, {30001, 0x113}}},
    };
    for (const Case &c : cases) {
        // The answers are replaced before the next gateway starts, so each case is read from
        // scratch at start-up and not found as a change by a poll.
        StartStandIn(c.device, Document(Settings(c.units, c.table), Values()));
        Gateway gateway(serial.GatewayEnd());
        ASSERT_TRUE(gateway.WaitReady()) << c.what << gateway.Output();
        Registers all = ReadAllTcp();
        for (auto kv : c.expected)
            EXPECT_EQ(kv.second, all[kv.first]) << c.what << " register " << kv.first;
        // The next case starts another gateway, which needs TCP port 502 and the same pty end, so
        // this one has to be gone first.
        gateway.process().Stop();
    }
}

TEST_F(GatewayTest, WritesPostTheirBodiesAndReadBack) {
    // The gateway runs in "F" while the server takes °C. The 500 written to 40006 below is 50.0
    // °F, and (50 - 32) * 5 / 9 = 10 is what the posted body must contain.
    StartStandIn(kTarnelDevice, Document(Settings("F"), Values()));
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    std::string out;
    ASSERT_EQ(0, dvk_test::RunCommand({"mbpoll", "-m", "tcp", "-a", "1", "-t", "4", "-r", "6", "-1",
                                       "127.0.0.1", "500"},
                                      &out))
        << out;
    auto posts = server.Requests("POST", "/parameters");
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("[{\"name\" : \"bas-control-outdoor-temperature\", \"value\" : 10}]", posts[0]);
    EXPECT_EQ(500, ReadTcpMbpoll(kTables[3])[40006]);

    // Address 4 is coil 5, the hot water thermostat, which the document has as false; the read
    // further down shows that it became 1.
    EXPECT_EQ(std::vector<std::string>{"ok"}, PeerRtu("write-coil", 4, "1"));
    // Addresses 2 and 3 are 40003 and 40004. The percentage goes out as written, 33, the
    // temperature as 50.0 °F = 10 °C.
    EXPECT_EQ(std::vector<std::string>{"ok"}, PeerTcp("write-registers", 2, "33,500"));
    posts = server.Requests("POST", "/parameters");
    // Three requests in total, one for each write so far: the two registers written together
    // travel in one body, not in two.
    ASSERT_EQ(3u, posts.size());
    EXPECT_EQ("[{\"name\" : \"bas-control-hw-thermostat\", \"value\" : true}]", posts[1]);
    EXPECT_EQ(
        "[{\"name\" : \"bas-control-bms-input-voltage\", \"value\" : 33},"
        "{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 10}]",
        posts[2]);
    EXPECT_EQ(1, ReadTcpMbpoll(kTables[0])[5]);

    server.Set("POST", "/parameters", 400, "{\"success\":false}");
    // 70.0 °F is about 21.1 °C and within the point's limits, so the write does get to the server;
    // it is the server's 400 that comes back as exception 4. A value outside the limits would give
    // exception 3.
    EXPECT_EQ(std::vector<std::string>{"exception 4"}, PeerTcp("write-register", 5, "700"));
    EXPECT_EQ(std::vector<std::string>{"exception 4"}, PeerRtu("write-coils", 0, "1"));
    // A refused write must not leave its value behind: the register still has the 500 accepted
    // earlier, not 700.
    EXPECT_EQ(500, ReadTcpMbpoll(kTables[3])[40006]);
    EXPECT_EQ(1, ReadTcpMbpoll(kTables[0])[1]);
}

// The cases show which check wins. 126 registers are one more than a Modbus read may ask for and
// give exception 3 even at address 200, which does not exist, so the count is judged before the
// address. All 54 inputs exist, so exception 2 for unit 2 comes from the unit alone.
TEST_F(GatewayTest, ExceptionsInOrder) {
    StartStandIn(kTarnelDevice, Document(Settings(), Values()));
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    struct Case {
        const char *op;
        int address;
        const char *arg;
        int unit;
        const char *answer;
    } cases[] = {
        {"holding", 7, "2", 1, "exception 2"},      {"holding", 0, "126", 1, "exception 3"},
        {"holding", 200, "126", 1, "exception 3"},  {"coils", 3, "3", 1, "exception 2"},
        {"inputs", 0, "54", 2, "exception 2"},      {"write-register", 8, "1", 1, "exception 2"},
        {"write-coils", 0, "11", 1, "exception 2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::vector<std::string>{c.answer}, PeerTcp(c.op, c.address, c.arg, c.unit))
            << c.op << c.address;
    // RTU: another unit gets no answer at all; the own unit does.
    size_t sends = CountPrefix(gateway.Output(), "==> send Modbus RTU Bytes");
    // On a serial line several units may listen, so a request for unit 2 must be met with silence.
    // Over TCP the same mismatch is answered with exception 2.
    auto lines = PeerRtu("holding", 0, "1", 2);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE("exception 2", lines[0]);
    // Register 40001 reads 0, so "0" would mean that the gateway had answered for the other unit.
    // What the script prints on a timeout is not fixed here, only that it is neither answer.
    EXPECT_NE("0", lines[0]);
    // The log confirms the silence from the gateway's side: its count of RTU sends has not moved
    // since before the request.
    EXPECT_EQ(sends, CountPrefix(gateway.Output(), "==> send Modbus RTU Bytes"));
    // The ignored request must not leave the receiver out of step: the next one, for the gateway's
    // own unit, is answered as usual.
    EXPECT_EQ(std::vector<std::string>{"exception 2"}, PeerRtu("holding", 7, "2", 1));
    // The refused writes among the cases were turned down by the gateway itself and never became a
    // POST.
    EXPECT_TRUE(server.Requests("POST", "/parameters").empty());
}

TEST_F(GatewayTest, TcpClientLeavesAndTheNextIsServed) {
    StartStandIn(kTarnelDevice, Document(Settings(), Values()));
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    EXPECT_EQ(654, ReadTcpMbpoll(kTables[2])[30009]);
    // mbpoll closes its connection after one poll, and this line is how the gateway reports the
    // closed peer. Waiting for it makes sure that the second client arrives after the first one's
    // departure was noticed.
    ASSERT_TRUE(gateway.WaitLine("Error: CTCP::GetMessage: No bytes from read"))
        << gateway.Output();
    EXPECT_EQ(654, ReadTcpMbpoll(kTables[2])[30009]);
    ASSERT_TRUE(gateway.WaitLine("Error: CTCP::GetMessage: No bytes from read", 60, 2));
    // Exactly one line for each client that left: a gateway that kept reading the closed socket
    // would log more of them.
    EXPECT_EQ(
        2u, dvk_test::CountLines(gateway.Output(), "Error: CTCP::GetMessage: No bytes from read"));
}

TEST_F(GatewayTest, SettingsChangesAtThePoll) {
    StartStandIn(kTarnelDevice, Document(Settings(), Values()));
    // Polls every second, since each step below changes the document and then waits for a poll to
    // find the change.
    Gateway gateway(serial.GatewayEnd(), "1");
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();

    EXPECT_EQ(std::make_pair(9600, false), LineOf(serial.GatewayEnd()));

    // New baud rate and parity: the port is reopened once, no exit.
    auto settings = Settings();
    // The indexes are those of the list in Settings(): 1 is the baud rate and 7 the parity, whose
    // value needs its JSON quotes.
    settings[1].value = "76800";
    settings[7].value = "\"odd\"";
    server.Set("GET", "/parameters", 200, Document(settings, Values()));
    ASSERT_TRUE(gateway.WaitLine("CheckForSettingsUpdate: Serial port open")) << gateway.Output();
    // The counts below are all taken from this one copy of the log. Both changes are reported once
    // and the port is reconnected once, so a poll collects the changes first and reopens
    // afterwards.
    std::string changed = gateway.Output();
    EXPECT_EQ(
        1u, dvk_test::CountLines(changed, "CheckForSettingsUpdate: Detected new baud rate: 76800"));
    EXPECT_EQ(1u,
              dvk_test::CountLines(changed, "CheckForSettingsUpdate: Detected new parity: odd"));
    EXPECT_EQ(1u,
              dvk_test::CountLines(changed, "CheckForSettingsUpdate: Reconnecting serial port"));
    EXPECT_FALSE(gateway.process().Exited());
    // Reads the line settings back from the pty itself, so the new speed and parity are shown to
    // be applied and not only logged.
    EXPECT_EQ(std::make_pair(76800, true), LineOf(serial.GatewayEnd()));
    // The master still uses 9600 and no parity. A pty passes bytes on without regard to speed or
    // parity, so this shows that the reopened port is served, not that both ends agree.
    EXPECT_EQ(std::vector<std::string>{"654"},
              Peer({"rtu", serial.MasterEnd(), "9600", "N", "1", "input-registers", "8", "1"}));

    // New address: the unit at once.
    settings[2].value = "7";
    server.Set("GET", "/parameters", 200, Document(settings, Values()));
    ASSERT_TRUE(gateway.WaitLine("CheckForSettingsUpdate: Detected new address: 7"))
        << gateway.Output();
    // Address 8 is 30009, the outlet temperature. Unit 7 is valid on both transports without a
    // reopened port or a restart, and the former unit 1 now gets the answer for a foreign unit.
    EXPECT_EQ(std::vector<std::string>{"654"}, PeerTcp("input-registers", 8, "1", 7));
    EXPECT_EQ(std::vector<std::string>{"654"}, PeerRtu("input-registers", 8, "1", 7));
    EXPECT_EQ(std::vector<std::string>{"exception 2"}, PeerTcp("input-registers", 8, "1", 1));

    // Server gone: two polls log their failure and the registers keep their
    // values.
    const char *kPollFailed = "PollForValues: error getting the parameters from the web";
    // Failures already in the log are counted before the server stops, so the wait for two more
    // cannot be met by older ones. The second failure shows that polling goes on after the first.
    size_t failed = dvk_test::CountLines(gateway.Output(), kPollFailed);
    server.Stop();
    ASSERT_TRUE(gateway.WaitLine(kPollFailed, 60, failed + 2)) << gateway.Output();
    EXPECT_EQ(std::vector<std::string>{"654"}, PeerTcp("input-registers", 8, "1", 7));
    server.Start();

    // New name and port: both detected at the next poll, one restart, status 0.
    settings[8].value = "\"Boiler room 2\"";
    // "bas-port" was absent until now, so it is appended; its value is a JSON text, not a number.
    // Name and port cannot be applied in place like the address, and both must lead to a single
    // restart.
    settings.push_back({"bas-port", "text", "\"1502\""});
    server.Set("GET", "/parameters", 200, Document(settings, Values()));
    ASSERT_TRUE(gateway.WaitLine("CheckForSettingsUpdate: Restarting application"))
        << gateway.Output();
    ASSERT_TRUE(gateway.process().WaitExit(30)) << gateway.Output();
    // For this program a restart means ending with status 0, unlike the 255 of a failed start-up;
    // the test does not expect it to come back by itself.
    EXPECT_EQ(0, gateway.process().ExitCode());
    std::string out = gateway.Output();
    EXPECT_EQ(1u, dvk_test::CountLines(
                      out, "CheckForSettingsUpdate: Detected new device name: Boiler room 2"));
    EXPECT_EQ(1u, dvk_test::CountLines(out, "CheckForSettingsUpdate: Detected new bas_port: 1502"));
    EXPECT_EQ(1u, dvk_test::CountLines(out, "CheckForSettingsUpdate: Restarting application"));
}

// Each case breaks one thing and names the log line that must explain it. An empty parameter list
// leaves the protocol empty, hence the "[]" in that message. For the baud rate the line contains
// the pty's path, which is known only at run time, so the table has the mark SERIAL in its place.
TEST_F(GatewayTest, StartUpFailuresEndWithStatus255) {
    struct Case {
        const char *what;
        int deviceStatus;
        std::string device;
        std::string parameters;
        std::string line;
    } cases[] = {
        {"a 938", 200, "{\"device_family\":\"BIC 938\",\"model_name\":\"Tarnel DF\"}",
         ParametersBody(Settings()),
         "GetSettings: Error - unknown Kestova device type with deviceFamily=[BIC 938] and "
         "modelName=[Tarnel DF]"},
        {"device 500", 500, "", ParametersBody(Settings()),
         "GetSettings: Error getting json data for device"},
        {"unknown table", 200, kTarnelDevice, ParametersBody(Settings("C", "v2")),
         "GetSettings: Error - unknown parameter table version: v2"},
        {"no protocol", 200, kTarnelDevice, ParametersBody({}),
         "Setup Error: No protocol specified or unknown protocol []."},
        {"bacnet", 200, kTarnelDevice,
         ParametersBody(
             {{"bas-protocol", "text", "\"bacnet\""}, {"bas-parity", "text", "\"none\""}}),
         "Unable to load the DVK BACnet API functions from shared library."},
        {"bad parity", 200, kTarnelDevice,
         ParametersBody(
             {{"bas-protocol", "text", "\"modbus\""}, {"bas-parity", "text", "\"mark\""}}),
         "Setup Error: Invalid parity=[mark]"},
        {"bad baud", 200, kTarnelDevice,
         ParametersBody({{"bas-protocol", "text", "\"modbus\""},
                         {"bas-parity", "text", "\"none\""},
                         {"bas-baud-rate", "integer", "4800"}}),
         "Setup Error: Unable to open serial port=[SERIAL], baud=[4800], parity=[N]"},
    };
    for (Case &c : cases) {
        server.Set("GET", "/device", c.deviceStatus, c.device);
        server.Set("GET", "/parameters", 200, c.parameters);
        Gateway gateway(serial.GatewayEnd());
        ASSERT_TRUE(gateway.process().WaitExit(60)) << c.what;
        EXPECT_EQ(255, gateway.process().ExitCode()) << c.what;
        std::string line = c.line;
        size_t mark = line.find("SERIAL");
        if (mark != std::string::npos) line.replace(mark, 6, serial.GatewayEnd());
        std::string out = gateway.Output();
        EXPECT_EQ(1u, dvk_test::CountLines(out, line)) << c.what << "\n" << out;
        auto lines = dvk_test::LogLines(out);
        // rfind with position 0 can match only at the beginning, so this asks whether the line
        // starts with "GetSettings". It separates a failure while reading the settings from one
        // while setting up the modules.
        bool settingsFailed = c.line.rfind("GetSettings", 0) == 0;
        // The two kinds of failure end the log differently: the settings error is the very last
        // line, while "Module setup failed." is followed by one more and is therefore looked up
        // second from the end.
        EXPECT_EQ(
            settingsFailed ? "Error: Unable to load the initial settings" : "Module setup failed.",
            lines[lines.size() - (settingsFailed ? 1 : 2)])
            << c.what;
    }
}

TEST(GatewayWithServer, QrzControllerEndsStartUp) {
    dvk_test::TempDir dir;
    std::string tty = dir.path() + "/tty";
    Child sim(
        {DVK_BIC_SIM_PATH, "--profile", "qrz", "--link", tty, "--ready", dir.path() + "/ready"},
        dir.path() + "/sim.out");
    // The server opens the simulator's tty, so it must not start before the simulator has reported
    // that the link is there.
    ASSERT_TRUE(WaitUntil([&] { return access((dir.path() + "/ready").c_str(), F_OK) == 0; }, 10))
        << sim.Output();
    // Made before the server starts, as its database path lies inside this directory.
    mkdir((dir.path() + "/db").c_str(), 0755);
    Child server(
        {DVK_PARAM_SERVER_PATH, "-b", tty, "-d", dir.path() + "/db/local_store.db", "-p", "5050"},
        dir.path() + "/server.out",
        {{"KEST_CLOCK_RECORD", dir.path() + "/clock.log"},
         {"KEST_OOM_SCORE_ADJ_PATH", dir.path() + "/oom"},
         {"KEST_NTP_ACTIVE_PATH", dir.path() + "/ntp"},
         {"KEST_OLD_DATABASE_PATH", dir.path() + "/old.db"},
         {"KEST_SERIAL_PORTS", tty}});
    // The server answers once it has found the controller and loaded it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string out;
            // "-f" turns an HTTP error status into a non-zero exit, so the loop goes on until
            // /device is really answered with success; "--noproxy" keeps a proxy from the
            // environment out of the loopback request.
            return dvk_test::RunCommand(
                       {"curl", "-sf", "--noproxy", "*", "http://127.0.0.1:5050/device"}, &out,
                       5) == 0;
        },
        60))
        << server.Output();
    dvk_test::SocatPair serial;
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.process().WaitExit(60)) << gateway.Output();
    EXPECT_EQ(255, gateway.process().ExitCode());
    std::string out = gateway.Output();
    // The family alone is refused here: this controller has an empty model name, and the message
    // still shows both fields.
    EXPECT_EQ(1u, dvk_test::CountLines(
                      out,
                      "GetSettings: Error - unknown Kestova device type with deviceFamily=[Qrz] "
                      "and modelName=[]"))
        << out;
}

// The real chain: bic-sim as a 939 controller, the parameter server on it,
// the gateway's settings posted to the server.
namespace {

// Controller registers behind the values below (0.1 °C signed, 0.5 °C
// bytes, 0.001 V, packed switch bits, cascade bytes); 0x422E high byte:
// BAS enabled, so the BAS overrides reach the controller.
const char *kSeededMap = R"(0x1000 654
0x1001 0xFFCE
0x1002 203
0x1003 482
0x1004 7
0x1005 701
0x1006 0xFF9C
0x1007 32768
0x1008 0x0078
0x100A 0x0079
0x107C 0x0078
0x1011 40000
0x1012 37800
0x100E 12345
0x1050 0x0C00
0x1078 0x0201
0x107B 0x0003
0x1060 0x6414
0x1061 0x2800
0x1068 0x0100
0x1069 0x0002
0x1021 0x4000
0x1022 0x0780
0x1023 0x0040
0x1024 0x0022
0x1025 0x2010
0x100D 0x0200
0x1019 0x0305
0x422E 0x0100
)";

// The server's values that the seeded map gives, as GET "/parameters"
// reports them.
const std::map<std::string, double> kServerValues = {
    {"outlet-temperature", 65.4},
    {"inlet-temperature", -5},
    {"flue-temperature", 20.3},
    {"hw-temperature", 48.2},
    {"outdoor-temperature", 0.7},
    {"system-supply-temperature", 70.1},
    {"system-return-temperature", -10},
    {"hw-tank-setpoint-actual", 60},
    {"active-setpoint", 60.5},
    {"cascade-setpoint", 60},
    {"bms-input-voltage", 40},
    {"system-pump-input-voltage", 37.8},
    {"modulation-master", 50},
    {"block-code", 12},
    {"cascade-leader-error-code", 2},
    {"cascade-slave-error-code-1", 1},
    {"cascade-slave-error-code-7", 3},
    {"cascade-leader-power", 50},
    {"cascade-slave-power-1", 10},
    {"cascade-slave-power-2", 20},
    {"cascade-leader-capacity", 55000},
    {"cascade-member-capacity-3", 60000},
    {"mrhl-status", 1},
    {"flow-switch", 1},
    {"gas-pressure-switch", 1},
    {"louver-proving-switch", 1},
    {"air-pressure-switch", 1},
    {"blocked-drain-switch", 1},
    {"flame-status-1", 1},
    {"sh-thermostat", 1},
    {"hw-thermostat", 0},
    {"run-time-relay", 1},
    {"alarm-contact-closed", 1},
    {"spark-relay", 0},
};

// Tarnel DF, MTR table, "C": scale 0.1 cut in single precision (20.3 reads
// 203, 0.7 reads 7), negatives 0, the packed input words, the cascade sums
// (capacity 55000 + 60000 kept to 16 bits; power 50 + 10 + 20).
const Registers kServerTarnelCelsius = Expect({
    {1, 1},         {10001, 1},   {10002, 1},   {10003, 1},   {10004, 1},   {10005, 1},
    {10006, 1},     {10008, 1},   {10009, 1},   {10023, 1},   {10033, 1},   {10034, 1},
    {10050, 1},     {30001, 447}, {30002, 64},  {30003, 3},   {30004, 600}, {30005, 37},
    {30006, 49464}, {30007, 80},  {30008, 605}, {30009, 654}, {30011, 203}, {30012, 50},
    {30013, 12},    {30014, 1},   {30015, 12},  {30026, 2},   {30027, 2},   {30028, 1},
    {30034, 3},     {40003, 40},  {40004, 600}, {40005, 482}, {40006, 7},   {40007, 701},
});

// The same in "F": every temperature converted before scaling.
Registers TarnelFahrenheit() {
    // Starts from the Celsius registers and replaces the temperatures; percentages, codes and
    // switches have no unit and stay. 60.5 °C is 140.9 °F and reads 1409. The two negative
    // temperatures, 0 in Celsius, now appear: -5 °C as 230 at 30010 and -10 °C, 14 °F, as 140 at
    // 40008.
    Registers r = kServerTarnelCelsius;
    for (auto kv : Registers{{30004, 1400},
                             {30008, 1409},
                             {30009, 1497},
                             {30010, 230},
                             {30011, 685},
                             {40004, 1400},
                             {40005, 1187},
                             {40006, 332},
                             {40007, 1581},
                             {40008, 140}})
        r[kv.first] = kv.second;
    return r;
}

using dvk_test::SetBody;

// The instance base is left out, so the gateway reports the one the server has for the model: the
// start-up test expects 610000 for model 1 and 640000 for model 8.
std::string GatewaySettings(const std::string &units = "C", const std::string &table = "mtr") {
    return SetBody({{"bas-protocol", "\"modbus\""},
                    {"bas-address", "1"},
                    {"bas-baud-rate", "9600"},
                    {"bas-parity", "\"none\""},
                    {"bas-temperature-units", "\"" + units + "\""},
                    {"bas-table-version", "\"" + table + "\""}});
}

using dvk_test::WritesAt;

struct GatewayWithServer939 : ModbusMasters {
    // The chain with the controller model and the settings posted.
    void StartChain(int model, const std::string &settings, const std::string &map = kSeededMap) {
        // The old chain must be gone before the new one is built. reset(new ...) alone would
        // construct the new one first, while the old one still held the same REST port.
        chain.reset();
        chain.reset(
            new dvk_test::ServerChain(DVK_PARAM_SERVER_PATH, dvk_test::kRestPort, model, map));
        dvk_test::HttpAnswer answer = chain->Post("/parameters", settings);
        // An ASSERT in a helper returns only from the helper. The test goes on after a refused
        // POST, though it is already marked as failed.
        ASSERT_EQ(200, answer.status) << answer.body;
    }
    // The value of a parameter in the server's GET "/parameters" as a
    // number (true 1, false 0); NaN when absent.
    double ServerValue(const std::string &document, const std::string &name) {
        // The quotes are part of the key, so a name that is only a piece of a longer one does not
        // match.
        std::string key = "\"name\":\"" + name + "\"";
        size_t at = document.find(key);
        if (at == std::string::npos) return NAN;
        // Takes the first value after the name, which relies on the server writing "name" before
        // "value" in each entry and no blank after the colon. The 8 added below is the length of
        // the text searched for; strtod then stops at the comma or brace behind the number.
        size_t value = document.find("\"value\":", at);
        if (value == std::string::npos) return NAN;
        const char *text = document.c_str() + value + 8;
        if (strncmp(text, "true", 4) == 0) return 1;
        if (strncmp(text, "false", 5) == 0) return 0;
        return strtod(text, nullptr);
    }
    // Checks the server before the gateway is compared with it, so a wrong seeded map shows up
    // here and not as a register error. A missing parameter comes back as NaN, which is near to
    // nothing and fails.
    void ExpectServerValues() {
        std::string document = chain->Get("/parameters").body;
        for (const auto &kv : kServerValues)
            EXPECT_NEAR(kv.second, ServerValue(document, kv.first), 1e-4) << kv.first;
    }
    std::unique_ptr<dvk_test::ServerChain> chain;
};

}  // namespace

TEST_F(GatewayWithServer939, StartUpLinesInOrder) {
    struct Case {
        int model;
        std::string deviceLine, instanceBase, table;
    } cases[] = {
        {1, "\tDevice Type: Tarnel BIC-939 (0) - DeviceFamily=[BIC 939], ModelName=[Tarnel DF]",
         "610000", "MTR"},
        {8, "\tDevice Type: Bran Nic BIC-939 (1) - DeviceFamily=[BIC 939], ModelName=[Brannic]",
         "640000", "Field Server"},
    };
    for (const Case &c : cases) {
        // The log shows the table as "MTR" or "Field Server", while the setting is spelled "mtr"
        // or "field-server", so the expected text is turned back into the setting.
        StartChain(c.model, GatewaySettings("C", c.table == "MTR" ? "mtr" : "field-server"));
        Gateway gateway(serial.GatewayEnd());
        ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
        std::vector<std::string> expected = StartUpLines(c.deviceLine, c.instanceBase, c.table);
        std::string out = gateway.Output();
        auto lines = dvk_test::LogLines(out);
        ASSERT_GE(lines.size(), expected.size()) << out;
        EXPECT_EQ(expected, std::vector<std::string>(
                                lines.begin(), lines.begin() + static_cast<long>(expected.size())))
            << "model " << c.model;
        // The start-up lines could all be right although the first poll failed; this rules that
        // out.
        EXPECT_EQ(0u, CountPrefix(out, "PollForValues: error")) << out;
    }
}

TEST_F(GatewayWithServer939, RegistersEqualTheServersParametersInCelsiusAndFahrenheit) {
    StartChain(1, GatewaySettings("C"));
    ExpectServerValues();
    {
        // Polls every second, so the units posted below are noticed soon. The values in the
        // controller do not change meanwhile, so polls between the reads do no harm.
        Gateway gateway(serial.GatewayEnd(), "1");
        ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
        ExpectAllMasters(kServerTarnelCelsius, "C");
        // "F" set at the server: detected at the next poll, one restart.
        ASSERT_EQ(200,
                  chain->Post("/parameters", SetBody({{"bas-temperature-units", "\"F\""}})).status);
        ASSERT_TRUE(gateway.WaitLine("CheckForSettingsUpdate: Restarting application"))
            << gateway.Output();
        ASSERT_TRUE(gateway.process().WaitExit(30)) << gateway.Output();
        // New units end the program with status 0, as a new name or port does; baud rate, parity
        // and address are taken over while it runs.
        EXPECT_EQ(0, gateway.process().ExitCode());
        std::string out = gateway.Output();
        EXPECT_EQ(1u, dvk_test::CountLines(
                          out, "CheckForSettingsUpdate: Detected new temperature units: F"));
        EXPECT_EQ(1u, dvk_test::CountLines(out, "CheckForSettingsUpdate: Restarting application"));
    }
    // Plays the part of whatever starts the gateway again. It must read "F" from the server at
    // start-up, which the next check takes from its log.
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    EXPECT_EQ(1u, dvk_test::CountLines(gateway.Output(), "\tBAS Temperature Units: F"));
    ExpectAllMasters(TarnelFahrenheit(), "F");
}

TEST_F(GatewayWithServer939, TableFollowsModelAndTableVersion) {
    struct Case {
        const char *what;
        int model;
        const char *table;
        Registers expected;  // registers checked (others not)
    } cases[] = {
        // 10005 has no point in the Tarnel Field Server table; the switch is at 10011.
        {"Tarnel Field Server",
         1,
         "field-server",
         {{10005, 0}, {10011, 1}, {10023, 1}, {30001, 1455}, {30002, 64}, {30009, 654}, {1, 1}}},
        // No 30002 and no flame-status-2 in Bran Nic MTR; its air-pressure
        // switch is another bit of the controller.
        {"Bran Nic MTR",
         8,
         "mtr",
         {{30002, 0}, {10005, 1}, {10023, 0}, {30001, 447}, {30026, 0}, {30009, 654}}},
        {"Bran Nic Field Server",
         8,
         "field-server",
         {{10005, 1}, {10011, 0}, {30002, 0}, {30001, 447}, {30011, 203}}},
    };
    for (const Case &c : cases) {
        StartChain(c.model, GatewaySettings("C", c.table));
        Gateway gateway(serial.GatewayEnd());
        ASSERT_TRUE(gateway.WaitReady()) << c.what << gateway.Output();
        Registers all = ReadAllTcp();
        for (auto kv : c.expected) {
            EXPECT_EQ(kv.second, all[kv.first]) << c.what << " register " << kv.first;
            // Finds the table from the register number, highest base first. 30009 falls to base
            // 30001, so the request below is "input-registers" at address 30009 - 30001 = 8.
            int rtuBase = kv.first >= 40001   ? 40001
                          : kv.first >= 30001 ? 30001
                          : kv.first >= 10001 ? 10001
                                              : 1;
            const char *op = rtuBase == 40001   ? "holding"
                             : rtuBase == 30001 ? "input-registers"
                             : rtuBase == 10001 ? "inputs"
                                                : "coils";
            // Reads a single register, so the answer must be exactly one line with the value; an
            // exception text or an extra line fails as well.
            EXPECT_EQ(std::vector<std::string>{std::to_string(kv.second)},
                      PeerRtu(op, kv.first - rtuBase, "1"))
                << c.what << " rtu register " << kv.first;
        }
    }
}

TEST_F(GatewayWithServer939, WritesReachTheController) {
    StartChain(1, GatewaySettings("C"));
    {
        Gateway gateway(serial.GatewayEnd());
        ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
        std::string out;
        ASSERT_EQ(0, dvk_test::RunCommand({"mbpoll", "-m", "tcp", "-a", "1", "-t", "4", "-r", "6",
                                           "-1", "127.0.0.1", "500"},
                                          &out))
            << out;
        // The list has every value written to that controller register, so this also shows that
        // one Modbus write led to one write there. 50.0 °C arrives in tenths, as 500.
        EXPECT_EQ(std::vector<uint16_t>{500}, WritesAt(chain->sim(), 0x4325));
        EXPECT_EQ(500, ReadTcpMbpoll(kTables[3])[40006]);

        // fc 16 over RTU: 33 % and 50.0 °C at their scales (0.1 V, 0.5 °C).
        EXPECT_EQ(std::vector<std::string>{"ok"}, PeerRtu("write-registers", 2, "33,500"));
        // The two values of one request end in different controller registers: 33 % as 330, and
        // 50.0 °C in steps of 0.5 as 100.
        EXPECT_EQ(std::vector<uint16_t>{330}, WritesAt(chain->sim(), 0x4322));
        EXPECT_EQ(std::vector<uint16_t>{100}, WritesAt(chain->sim(), 0x4323));
        // fc 5 and fc 15: the thermostat overrides' bits (sh bit 0, hw bit 4).
        EXPECT_EQ(std::vector<std::string>{"ok"}, PeerTcp("write-coil", 4, "1"));
        EXPECT_EQ(std::vector<std::string>{"ok"}, PeerRtu("write-coils", 0, "0"));
        std::vector<uint16_t> thermostats = WritesAt(chain->sim(), 0x4321);
        // Two writes are expected, one for each coil request, and both entries are indexed next,
        // so a different number has to stop the test here.
        ASSERT_EQ(2u, thermostats.size());
        // 0x11 picks bits 0 and 4 out of the word and leaves the others unchecked: 0x10 means that
        // the hot water override is set and the space heating one is not.
        EXPECT_EQ(0x10, thermostats[0] & 0x11);
        EXPECT_EQ(0, thermostats[1]);
        Registers coils = ReadTcpMbpoll(kTables[0]);
        EXPECT_EQ(0, coils[1]);
        EXPECT_EQ(1, coils[5]);

        // Refused by the server: a point it has no parameter for, and a
        // controller that fails the write.
        chain->sim().clear_log();
        EXPECT_EQ(std::vector<std::string>{"exception 4"}, PeerTcp("write-register", 0, "7"));
        chain->sim().control("exception 0x4321-0x4325 4");
        EXPECT_EQ(std::vector<std::string>{"exception 4"}, PeerRtu("write-register", 5, "300"));
        EXPECT_EQ(std::vector<std::string>{"exception 4"}, PeerTcp("write-coil", 0, "1"));
        chain->sim().control("exception clear");
        // The controller refused 300 for 40006 and 1 for the first coil, so both must still read
        // what was accepted before, 500 and 0. The neighbours written together earlier are
        // unchanged too.
        Registers holding = ReadTcpMbpoll(kTables[3]);
        EXPECT_EQ(500, holding[40006]);
        EXPECT_EQ(33, holding[40003]);
        EXPECT_EQ(500, holding[40004]);
        EXPECT_EQ(0, ReadTcpMbpoll(kTables[0])[1]);
        gateway.process().Stop();
    }
    // In "F" the same register write posts 10 °C: 100 at the controller.
    ASSERT_EQ(200,
              chain->Post("/parameters", SetBody({{"bas-temperature-units", "\"F\""}})).status);
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    // Empties the simulator's record, so that the check after the write sees only what this second
    // gateway caused.
    chain->sim().clear_log();
    EXPECT_EQ(std::vector<std::string>{"ok"}, PeerTcp("write-register", 5, "500"));
    EXPECT_EQ(std::vector<uint16_t>{100}, WritesAt(chain->sim(), 0x4325));
    EXPECT_EQ(500, ReadTcpMbpoll(kTables[3])[40006]);
}

// The declared limits of the holding registers written here (40003
// "bas-control-bms-input-voltage" 0 to 100 %, 40004
// "bas-control-hw-tank-setpoint-actual" 0 to 87.5 °C, 40006
// "bas-control-outdoor-temperature" -40 to 60 °C) kept through the whole
// chain: a value outside them gets exception 3 and the controller receives
// nothing; in "F" they hold after the conversion to degrees Celsius. The
// tank setpoint reaches the controller at 0.5 °C: 60.0 °C is 120.
TEST_F(GatewayWithServer939, WritesOutsideTheDeclaredLimitsNeverReachTheController) {
    // Exception 3 means that the gateway itself found the value out of range; a refusal by the
    // server or the controller would come back as exception 4.
    const std::vector<std::string> refused = {"exception 3"}, ok = {"ok"};
    StartChain(1, GatewaySettings("C"));
    {
        Gateway gateway(serial.GatewayEnd());
        ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
        // From here on the record is not cleared until the "F" part, so the list of accepted
        // writes further down also proves that none of the refused values got through late.
        chain->sim().clear_log();
        EXPECT_EQ(refused, PeerTcp("write-register", 3, "900"));  // 90.0 °C
        EXPECT_EQ(refused, PeerRtu("write-register", 3, "876"));  // 87.6 °C
        EXPECT_EQ(refused, PeerTcp("write-register", 5, "700"));  // 70.0 °C
        // 150 % at 40003, over its limit of 100; percentages are written without a scale.
        EXPECT_EQ(refused, PeerTcp("write-register", 2, "150"));
        // One value out of range: nothing of the request is written.
        EXPECT_EQ(refused, PeerRtu("write-registers", 2, "33,900"));
        // 0x4322 takes the voltage, 0x4323 the tank setpoint and 0x4325 the outdoor temperature.
        // The first one matters most after the mixed request: its 33 was valid, yet it must not
        // arrive, because the 900 beside it was not.
        for (uint16_t reg : {0x4322, 0x4323, 0x4325})
            EXPECT_TRUE(WritesAt(chain->sim(), reg).empty()) << std::hex << reg;
        // The registers still read the seeded values, 60.0 °C, 40 % and 0.7 °C, so a refused value
        // is not kept in the gateway either.
        Registers holding = ReadTcpMbpoll(kTables[3]);
        EXPECT_EQ(600, holding[40004]);
        EXPECT_EQ(40, holding[40003]);
        EXPECT_EQ(7, holding[40006]);

        // 60.0 °C as before, and both limits.
        EXPECT_EQ(ok, PeerTcp("write-register", 3, "600"));
        EXPECT_EQ(ok, PeerRtu("write-register", 3, "875"));
        EXPECT_EQ(ok, PeerTcp("write-register", 3, "0"));
        // In steps of 0.5 °C, 60.0 is 120, 87.5 is 175 and 0 is 0, in the order they were sent.
        // Both limits themselves are therefore allowed.
        EXPECT_EQ((std::vector<uint16_t>{120, 175, 0}), WritesAt(chain->sim(), 0x4323));
        gateway.process().Stop();
    }
    ASSERT_EQ(200,
              chain->Post("/parameters", SetBody({{"bas-temperature-units", "\"F\""}})).status);
    Gateway gateway(serial.GatewayEnd());
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    // Removes the three Celsius writes from the record; otherwise the check for an empty list
    // after the refused values could not hold.
    chain->sim().clear_log();
    EXPECT_EQ(refused, PeerTcp("write-register", 3, "1940"));  // 194.0 °F = 90 °C
    EXPECT_EQ(refused, PeerRtu("write-register", 3, "319"));   // 31.9 °F, below 0 °C
    EXPECT_TRUE(WritesAt(chain->sim(), 0x4323).empty());
    EXPECT_EQ(ok, PeerTcp("write-register", 3, "1895"));  // 189.5 °F = 87.5 °C
    EXPECT_EQ(ok, PeerRtu("write-register", 3, "1400"));  // 140.0 °F = 60 °C
    // The accepted Fahrenheit values arrive as the same controller steps as their Celsius equals
    // above: (189.5 - 32) * 5 / 9 = 87.5 gives 175, and 140.0 °F, 60 °C, gives 120.
    EXPECT_EQ((std::vector<uint16_t>{175, 120}), WritesAt(chain->sim(), 0x4323));
}

// kest-parameter-server end to end: the real program against the simulated
// Qrz controller on a pty, its standard error read back line by line, and
// its REST interface over loopback HTTP.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local_store.h"
#include "program_harness.h"
#include "sim_process.h"
#include "test_support.h"
#include "usage_text.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;

// Gives each test a temporary directory of its own. A Server or simulator declared in a test body
// is destroyed when the body returns, so the child is gone before TearDown removes the files it
// was writing.
class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        // With an empty path, every file name built from dir would start at the root directory. A
        // fatal failure here keeps the test body from running.
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
    }
    void TearDown() override { ASSERT_TRUE(tmp.remove()); }
    // The fixture does not create the db directory. The full run below expects the program to
    // report creating it.
    std::string db() const { return dir + "/db/store.db"; }
    kest_test::TempDir tmp{"program-test"};
    std::string dir;
};

// Start-ups that end before any controller is talked to.
TEST_F(Program, EarlyEndsHaveTheirStatusAndLines) {
    struct Case {
        // Serves as the trace label and as the name of the directory holding the run's output
        // files.
        const char *name;
        std::vector<std::string> args;  // "{dir}" stands for the test directory
        int status;
        const char *line;   // a line on standard error, "" for none
        bool usage_out;     // usage on standard output
        bool store_opened;  // got as far as the local store
    };
    // The rows follow the program's progress: first ends during option reading, then a store that
    // cannot be opened, then a missing device. The help row with a port shows that options are
    // handled in order, since the port line is logged before the usage ends the run. 65536 is one
    // more than the largest TCP port.
    const Case cases[] = {
        {"help", {"-h"}, 0, "", true, false},
        {"help-long-after-port",
         {"-p", "8080", "--help"},
         0,
         "load_options: Using TCP port: 8080",
         true,
         false},
        {"port-zero", {"-p", "0"}, 1, "load_options: Invalid TCP port: '0'", false, false},
        {"port-letters", {"-p", "abc"}, 1, "load_options: Invalid TCP port: 'abc'", false, false},
        {"port-trailing",
         {"-p", "8080x"},
         1,
         "load_options: Invalid TCP port: '8080x'",
         false,
         false},
        {"port-too-big",
         {"--port", "65536"},
         1,
         "load_options: Invalid TCP port: '65536'",
         false,
         false},
        {"unknown-long",
         {"--frobnicate"},
         1,
         "load_options: Unrecognized option: --frobnicate",
         true,
         false},
        {"unknown-short", {"-q"}, 1, "load_options: Unrecognized option: -q", true, false},
        {"store-cannot-open",
         {"-d", "{dir}/plain/store.db"},
         1,
         "init_local_store: Could not create local_store DB at '{dir}/plain/store.db'",
         false,
         true},
        {"port-cannot-open",
         {"-d", "{dir}/db/store.db", "-b", "{dir}/missing-tty"},
         1,
         "Could not find a BIC device... exiting",
         false,
         true},
        {"no-candidate-ports",
         {"-d", "{dir}/db/store.db"},
         1,
         "Could not find a BIC device... exiting",
         false,
         true},
    };
    // Because "plain" is a regular file, no store can be created at a path below it, whatever
    // rights the test runs with.
    std::ofstream(dir + "/plain") << "a file where a directory should be";
    // Works on a copy and replaces every "{dir}", which is 5 characters long. Each search starts
    // again at the front, so the directory's own path must not contain that text or the loop would
    // not end.
    auto expand = [&](std::string s) {
        for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
        return s;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Separate directories keep one case's output away from the next. The "{dir}" in the
        // arguments still means the shared test directory, so the last two cases name the same
        // store.
        const std::string run_dir = dir + "/" + c.name;
        ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
        std::vector<std::string> args;
        for (const auto &a : c.args) args.push_back(expand(a));
        // No serial port to find: the board list is replaced by an empty one.
        Server server(run_dir, args, {{"KEST_SERIAL_PORTS", ""}});
        // Waiting comes first because the output files are complete only once the program has
        // ended.
        EXPECT_EQ(server.wait_exit(), c.status);
        if (*c.line != '\0') {
            EXPECT_TRUE(server.has_line(expand(c.line))) << read_file(run_dir + "/stderr.txt");
        }
        // The usage text is compared whole and built with the same program path that Server passes
        // as argv[0]. In the other cases standard output must stay empty.
        EXPECT_EQ(server.stdout_text(), c.usage_out ? expected_usage(KEST_PARAMETER_SERVER) : "");
        // Comparing two truth values checks both directions: the line must be there when the store
        // was reached and must be missing when options ended the run.
        EXPECT_EQ(server.has_line("Initializing local_store database"), c.store_opened);
        // Holds for the help cases too: status 0 alone does not bring the closing line of a full
        // run.
        EXPECT_FALSE(server.has_line("Exited successfully"));
    }
}

TEST_F(Program, MissingPortTriesEveryLineSettingInOrder) {
    const std::string tty = dir + "/missing-tty";
    Server server(dir, {"-d", db(), "-b", tty});
    ASSERT_EQ(server.wait_exit(), 1);
    // Grows to ten entries: one for the attempt, two for each of the four line settings, and the
    // final message.
    std::vector<std::string> wanted = {"try_device_init: Attempting to connect to BIC device at " +
                                       tty};
    // The path does not exist, so opening it fails with the same error at every setting, and only
    // the second line of each pair tells the rows apart.
    for (const char *row :
         {"baud rate 9600 and stop bits 2", "baud rate 19200 and stop bits 1",
          "baud rate 57600 and stop bits 1", "baud rate 115200 and stop bits 1"}) {
        wanted.push_back(
            "init_bic_connection: Modbus error while initializing BIC: No such file or "
            "directory");
        wanted.push_back("try_device_init: Could not connect to BIC device at " + tty + " using " +
                         row);
    }
    wanted.push_back("Could not find a BIC device... exiting");
    expect_in_order(server.lines(), wanted);
    // The board's list (pointed at "no-such-tty" by Server) is not searched.
    EXPECT_FALSE(server.has_text("no-such-tty"));
}

// A full run against the Qrz controller, ended by each stop signal.
TEST_F(Program, RunsAgainstQrzAndStopsInOrderOnSignal) {
    // Each signal gets a new simulator, port and store, so the second round starts from the same
    // state as the first. The directory is named after the signal number, for example "2" for
    // SIGINT on Linux.
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        const std::string run_dir = dir + "/" + std::to_string(signo);
        ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
        kestsim::SimProcess sim({"--profile", "qrz"});
        // Chosen before the launch because the option and the later requests must name the same
        // port.
        const int port = free_loopback_port();
        const std::string store = run_dir + "/db/store.db";
        // "stray" belongs to no option. The program must report it and carry on.
        Server server(run_dir, {"-b", sim.tty(), "-d", store, "-p", std::to_string(port), "stray"});
        // This is the last of the start-up lines, so once it shows, the whole sequence can be
        // checked without further waiting and the HTTP server can be asked.
        ASSERT_TRUE(server.wait_for_line("Starting parameter update loop"))
            << read_file(run_dir + "/stderr.txt");
        // The entries have no trailing '*', so each must equal a full line. The Qrz line therefore
        // has to end right after the dash and space.
        expect_in_order(server.lines(),
                        {
                            "Kestova Parameter Server v2.127 (" KEST_GIT_COMMIT ")",
                            "load_options: Forcing BIC serial port path: " + sim.tty(),
                            "load_options: Using local database path: " + store,
                            "load_options: Using TCP port: " + std::to_string(port),
                            "load_options: Ignored argument 'stray'",
                            "Initializing local_store database",
                            "init_local_store: Creating directory at '" + run_dir + "/db'",
                            "init_local_store: Creating local_store DB at '" + store + "'.",
                            "Creating BIC modbus connection",
                            "try_device_init: Attempting to connect to BIC device at " + sim.tty(),
                            "try_device_init: Connected to device at " + sim.tty() +
                                " using baud rate 9600 and stop bits 2",
                            "try_device_init: Identifying device at slave address 28 and "
                            "generating parameter list",
                            "Device identified as Qrz - ",
                            "Performing initial parameter load",
                            "Synchronizing clocks",
                            "Starting time backup thread",
                            "Starting HTTP server",
                            "Starting snapshot timer threads",
                            "Starting parameter update loop",
                        });
        // Neither -v nor a stored flag is in play here, so no raw frame may be logged.
        EXPECT_FALSE(server.has_text("Modbus sending message"));

        HttpAnswer device = http_get(port, "/device");
        EXPECT_EQ(device.status, 200);
        json_t *root = json_loads(device.body.c_str(), 0, nullptr);
        ASSERT_NE(root, nullptr) << device.body;
        EXPECT_STREQ(json_string_value(json_object_get(root, "device_family")), "Qrz");
        json_decref(root);

        HttpAnswer params = http_get(port, "/parameters");
        EXPECT_EQ(params.status, 200);
        root = json_loads(params.body.c_str(), 0, nullptr);
        // json_is_array is false for a null pointer as well, so this also catches a body that does
        // not parse.
        ASSERT_TRUE(json_is_array(root)) << params.body;
        std::string bic_path;
        size_t i;
        json_t *item;
        // The items are borrowed from root. The path is copied into a std::string, so it stays
        // valid after root is released.
        json_array_foreach(root, i, item) {
            if (std::string(json_string_value(json_object_get(item, "name"))) == "bic-path")
                bic_path = json_string_value(json_object_get(item, "value"));
        }
        json_decref(root);
        EXPECT_EQ(bic_path, sim.tty());

        // The loop keeps reading: the last Qrz range comes round again.
        auto last_range_reads = [&] {
            // Fetches the simulator's log anew on each call and counts function 3 requests, which
            // read holding registers, at that one address.
            int n = 0;
            for (const auto &r : sim.requests()) n += r.function == 3 && r.address == 33536;
            return n;
        };
        // Waits for three reads, more than a single pass over the ranges would bring. The sleeps
        // add up to at most 250 times 20 ms, or 5 seconds.
        for (int wait = 0; wait < 250 && last_range_reads() < 3; wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Counted again because the wait above also ends when its time runs out.
        EXPECT_GE(last_range_reads(), 3);

        server.signal(signo);
        ASSERT_EQ(server.wait_exit(), 0) << read_file(run_dir + "/stderr.txt");
        // Starting from the loop's line makes the shutdown lines count only if they come after it.
        expect_in_order(server.lines(),
                        {
                            "Starting parameter update loop",
                            signo == SIGINT ? "Received SIGINT" : "Received SIGTERM",
                            "Stopping HTTP server",
                            "Exited successfully",
                        });
        // Nothing listens on the port any more, so the request gets no connection and status stays
        // 0.
        EXPECT_EQ(http_get(port, "/device").status, 0);

        // The store was closed cleanly and holds this run's start count.
        local_store_t *ls = nullptr;
        // Opened only after the program has ended, so the two never use the store at once. The
        // store was new for this signal, which is why the count must be exactly 1 in both rounds.
        ASSERT_EQ(ls_create(store.c_str(), &ls), LS_OK);
        int32_t starts = 0;
        EXPECT_EQ(ls_read_int(ls, "startup-count", &starts), LS_OK);
        EXPECT_EQ(starts, 1);
        ls_close(&ls);
    }
}

TEST_F(Program, OldDatabaseIsMovedAndItsStoredFlagLogsRawFrames) {
    // Must be the same path that Server puts in KEST_OLD_DATABASE_PATH, which it derives from the
    // directory passed to it. Otherwise the program would look elsewhere and find nothing to move.
    const std::string old_path = dir + "/old/local_store.db";
    ASSERT_EQ(mkdir((dir + "/old").c_str(), 0755), 0);
    {
        local_store_t *ls = nullptr;
        // The inner block writes the old store and closes it before the program starts, so the
        // file is complete and not in use when it is moved.
        ASSERT_EQ(ls_create(old_path.c_str(), &ls), LS_OK);
        ASSERT_EQ(ls_write_bool(ls, "_modbus_log_output", true), LS_OK);
        // An unusual start value, so that 42 later on can only come from this store. A newly
        // created one would give 1.
        ASSERT_EQ(ls_write_int(ls, "startup-count", 41), LS_OK);
        ls_close(&ls);
    }
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    // Started without -v, so the stored flag is the only thing that can turn raw logging on.
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop"))
        << read_file(dir + "/stderr.txt");

    EXPECT_FALSE(exists(old_path));
    // The move has to come before the store is opened at its new place, and the flag has to take
    // effect before the first frame. Frame contents vary, so those two entries match by their
    // beginning only.
    expect_in_order(
        server.lines(),
        {
            "init_local_store: Moving database over from '" + old_path + "' to '" + db() + "'",
            "init_local_store: Creating local_store DB at '" + db() + "'.",
            "Raw Modbus logging enabled due to stored value in parameter '_modbus_log_output'",
            "bic_set_logging_enabled: Raw BIC logging enabled",
            "bic_log_bytes: Modbus sending message:*",
            "bic_log_bytes: Modbus received response:*",
            "Device identified as Qrz - ",
        });

    // The first frame logged is the first frame the controller received.
    std::string first_sent;
    // rfind with position 0 tries only the front of the line, which makes it a test for a prefix.
    for (const auto &line : server.lines())
        if (line.rfind("bic_log_bytes: Modbus sending message:", 0) == 0) {
            // What remains starts with the space before the first byte. The expected text is built
            // the same way, so frame bytes 0x1C 0x03 become " 1C 03".
            first_sent = line.substr(strlen("bic_log_bytes: Modbus sending message:"));
            break;
        }
    std::vector<kestsim::Request> requests = sim.requests();
    // front() below needs at least one request.
    ASSERT_FALSE(requests.empty());
    std::string expected;
    for (uint8_t b : requests.front().raw) {
        // Exactly enough for a space, two hex digits and the terminating zero.
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", b);
        expected += hex;
    }
    EXPECT_EQ(first_sent, expected);

    // The moved database is the one in use: its start count went on.
    HttpAnswer params = http_get(port, "/parameters");
    json_t *root = json_loads(params.body.c_str(), 0, nullptr);
    ASSERT_TRUE(json_is_array(root)) << params.body;
    // A count that cannot occur, so a missing entry fails the comparison below.
    json_int_t starts = -1;
    size_t i;
    json_t *item;
    json_array_foreach(root, i, item) {
        if (std::string(json_string_value(json_object_get(item, "name"))) == "startup-count")
            starts = json_integer_value(json_object_get(item, "value"));
    }
    json_decref(root);
    // One start on top of the 41 stored above.
    EXPECT_EQ(starts, 42);

    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

// -v alone (nothing stored) turns raw-frame logging on from identification.
TEST_F(Program, VerboseOptionLogsRawFramesWithoutStoredFlag) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    // The store is new and holds no logging flag, which leaves -v as the only cause.
    Server server(dir,
                  {"-v", "-b", sim.tty(), "-d", db(), "-p", std::to_string(free_loopback_port())});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop"))
        << read_file(dir + "/stderr.txt");
    // Logging must be switched on before the device is identified, so that the identification
    // frames are logged too.
    expect_in_order(server.lines(),
                    {
                        "load_options: Verbose option enabled, will log raw Modbus traffic",
                        "Creating BIC modbus connection",
                        "bic_set_logging_enabled: Raw BIC logging enabled",
                        "bic_log_bytes: Modbus sending message:*",
                        "Device identified as Qrz - ",
                    });
    // This wording belongs to the stored flag and would show that logging was turned on the other
    // way.
    EXPECT_FALSE(server.has_text("due to stored value"));
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

// SIGINT while the first load runs: the load stops after its current range,
// nothing else is started, and the program ends in order with status 0.
TEST_F(Program, SigintDuringInitialLoadStopsWithoutStartingServices) {
    // Paced like a 38400 baud line, one range read takes about 70 ms and the
    // whole first load (196 ranges) over ten seconds.
    kestsim::SimProcess sim({"--profile", "qrz", "--pace-baud", "38400", "--bits", "10"});
    const int port = free_loopback_port();
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_line("Performing initial parameter load"))
        << read_file(dir + "/stderr.txt");
    // Counts reads of 125 registers, the most that one function 3 request may ask for, and so
    // leaves shorter reads out. Such a request is 8 bytes and its answer 255. At 10 bits per byte
    // and 38400 baud, these 263 bytes take about 68 ms.
    auto range_reads = [&] {
        int n = 0;
        for (const auto &r : sim.requests()) n += r.function == 3 && r.count == 125;
        return n;
    };
    // Bounded for a busy machine: the load's reads come after its line.
    for (int wait = 0; wait < 3000 && range_reads() < 2; wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken just before the signal. Two finished requests show that the load is really under way,
    // and the count is the base for what may still follow.
    const int before = range_reads();
    ASSERT_GE(before, 2);
    server.signal(SIGINT);
    ASSERT_EQ(server.wait_exit(), 0) << read_file(dir + "/stderr.txt");

    // The read under way when the signal came, and perhaps one more that was
    // already queued, but not the rest of the pass.
    EXPECT_LE(range_reads() - before, 2);
    // The first four lines belong to steps after the load, so none may appear. The last is there
    // because a server that was never started must not be reported as stopped.
    for (const char *line :
         {"Synchronizing clocks", "Starting time backup thread", "Starting HTTP server",
          "Starting snapshot timer threads", "Stopping HTTP server"})
        EXPECT_FALSE(server.has_line(line)) << line;
    // The closing line is still required: an interrupted load counts as a normal end, not as a
    // failure.
    expect_in_order(server.lines(), {"Performing initial parameter load", "Received SIGINT",
                                     "Exited successfully"});
    EXPECT_EQ(http_get(port, "/device").status, 0);
}

TEST_F(Program, PortInUseEndsWithFailureAfterOrderlyStop) {
    // The test itself occupies the port. The address starts out all zero, so the port is 0 and the
    // system picks a free one, which getsockname reads back below.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Listening matters: on Linux a listening socket keeps the port taken even from a program that
    // sets SO_REUSEADDR.
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    kestsim::SimProcess sim({"--profile", "qrz"});
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    // The socket stays open until the program has ended, so the port cannot come free while the
    // program tries to use it.
    EXPECT_EQ(server.wait_exit(), 1);
    close(fd);
    EXPECT_TRUE(server.has_line("main: Could not start HTTP server on port " +
                                std::to_string(port) + ": Address already in use"))
        << read_file(dir + "/stderr.txt");
    // A server that never started has nothing to stop.
    EXPECT_FALSE(server.has_line("Stopping HTTP server"));
    // The snapshot threads and the update loop come after the HTTP server in the start order, so a
    // failure there must keep both from starting.
    EXPECT_FALSE(server.has_line("Starting snapshot timer threads"));
    EXPECT_FALSE(server.has_line("Starting parameter update loop"));
    EXPECT_FALSE(server.has_line("Exited successfully"));
}

TEST_F(Program, SevenFailedReadsEndTheLoopWithSuccess) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(free_loopback_port())});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop"));
    // Silenced only after the loop has begun. Identification and the first load have succeeded by
    // then, and the failures fall on the loop's own reads.
    sim.control("silent on");
    // More than the default 10 seconds, because every unanswered read has to run into its timeout
    // before the next one counts.
    EXPECT_EQ(server.wait_exit(15000), 0) << read_file(dir + "/stderr.txt");
    EXPECT_TRUE(server.has_line("handle_dev_error: BIC error encountered"));
    // The end through failed reads takes the same orderly path as a stop signal, with the success
    // line and status 0.
    expect_in_order(server.lines(), {"Stopping HTTP server", "Exited successfully"});
    // Shows that the failed reads ended the run and not a signal.
    EXPECT_FALSE(server.has_text("Received SIG"));
}

// A controller that stays silent until the third line setting is in use
// (57600 baud, slave 1) is found there, after one warning for each of the
// first two settings; the fourth is never tried.
TEST_F(Program, ControllerAnsweringOnlyOnThirdRowIsFoundThere) {
    // Slave address 1 belongs to the later settings, while the first one asks address 28. Silence
    // makes the second setting fail as well, although its address would fit.
    kestsim::SimProcess sim({"--profile", "qrz", "--slave", "1", "--silent"});
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(free_loopback_port())});
    const std::string tty = sim.tty();
    // This line appears once the port is open and before identification starts. Ending the silence
    // right after it lets the third setting's identification get an answer. The 30 seconds leave
    // room for the first two settings to run out of tries.
    ASSERT_TRUE(server.wait_for_line(
        "try_device_init: Connected to device at " + tty + " using baud rate 57600 and stop bits 1",
        30000))
        << read_file(dir + "/stderr.txt");
    sim.control("silent off");
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000))
        << read_file(dir + "/stderr.txt");
    // The two warnings say "identify" and not "connect", since the pty opens at any setting and
    // only the answers are missing.
    expect_in_order(server.lines(),
                    {
                        "try_device_init: Could not identify device at " + tty +
                            " using baud rate 9600, stop bits 2, and slave address 28",
                        "try_device_init: Could not identify device at " + tty +
                            " using baud rate 19200, stop bits 1, and slave address 1",
                        "try_device_init: Connected to device at " + tty +
                            " using baud rate 57600 and stop bits 1",
                        "try_device_init: Identifying device at slave address 1 and generating "
                        "parameter list",
                        "Device identified as Qrz - ",
                    });
    int warnings = 0;
    // The prefix covers failures to connect as well as failures to identify, so a warning of
    // either kind is counted.
    for (const auto &line : server.lines())
        warnings += line.rfind("try_device_init: Could not", 0) == 0;
    EXPECT_EQ(warnings, 2);
    // The fourth setting is the one with this baud rate, so its absence from the whole output
    // shows that it was not tried.
    EXPECT_FALSE(server.has_text("115200"));
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

// A store that another process changes under the program makes a pass's
// parameter load fail: a parameter error, which ends the program with
// status 1. (With a write-ahead log no lock of another connection keeps the
// program from reading, so the other process takes the table away.)
TEST_F(Program, ParameterLoadErrorInPassEndsWithFailure) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    // The table may be taken away only after the first load, otherwise the failure would fall into
    // start-up and not into a pass.
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop"));

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
    // The server writes now and then; wait for its lock rather than fail.
    sqlite3_busy_timeout(other, 30000);
    // The data stays in the file under another name. SQLite connections notice a changed schema at
    // their next statement, so the program's queries on ls_params then fail for want of the table.
    ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE ls_params RENAME TO ls_params_away", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Kept in a variable so that the second connection is closed before the checks.
    int status = server.wait_exit(20000);
    sqlite3_close(other);

    EXPECT_EQ(status, 1) << read_file(dir + "/stderr.txt");
    // The newline ties the text to the start of a line, and the rest is left open because it
    // carries the error's details.
    EXPECT_TRUE(server.has_text("\nParameter error: ")) << read_file(dir + "/stderr.txt");
    // The HTTP server is stopped in order even on this path. Only the success line is missing, in
    // keeping with status 1.
    EXPECT_TRUE(server.has_line("Stopping HTTP server"));
    EXPECT_FALSE(server.has_line("Exited successfully"));
    EXPECT_EQ(http_get(port, "/device").status, 0);
}

// A 939 whose BAS registers refuse every read: the server runs on, serves
// the BAS switch and its register without a value (not the cache's 0), and
// refuses a BAS write it cannot decide, with nothing sent to the boiler.
TEST_F(Program, RegistersTheControllerNeverGaveServeNoValue) {
    // The map gives 0x422E a value, but the refused range from 0x4229 to 0x423C includes that
    // address, so the server never gets to see it.
    kestsim::SimProcess sim({"--profile", "939", "--model", "1", "--map",
                             kestsim::write_map(dir, "0x422E 0x0100\n"), "--exception",
                             "0x4229-0x423C:4:3"});
    const int port = free_loopback_port();
    Server server(dir, {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000))
        << read_file(dir + "/stderr.txt");

    // Asks for the switch as a parameter. Its value has to be JSON null together with is_unknown,
    // so that a client can tell "not known" from "off".
    HttpAnswer enable = http_get(port, "/parameters/bas-enable");
    EXPECT_EQ(enable.status, 200);
    json_t *root = json_loads(enable.body.c_str(), 0, nullptr);
    ASSERT_TRUE(json_is_object(root)) << enable.body;
    EXPECT_TRUE(json_is_null(json_object_get(root, "value"))) << enable.body;
    EXPECT_TRUE(json_is_true(json_object_get(root, "is_unknown"))) << enable.body;
    json_decref(root);
    // 16942 is 0x422E in decimal, the register from the map above. Asked for directly, it must
    // give an error and not a made-up word.
    HttpAnswer word = http_get(port, "/registers/16942");
    EXPECT_EQ(word.status, 400) << word.body;

    // Drops everything logged so far, so that the requests examined below were made after this
    // point.
    sim.clear_log();
    // The 30 seconds replace the default of 5, so that a slow refusal is not mistaken for no
    // answer, which would give status 0.
    PostAnswer post =
        http_post(port, "/parameters",
                  "[{\"name\":\"bas-control-outdoor-temperature\",\"value\":-10}]", 30000);
    EXPECT_EQ(post.status, 500) << post.body;
    // The update loop goes on reading meanwhile, so requests as such are expected. Only functions
    // 6 and 16, which write one or several registers, must not occur.
    for (const kestsim::Request &r : sim.requests())
        EXPECT_TRUE(r.function != 6 && r.function != 16)
            << "a write to 0x" << std::hex << r.address;
    // With no time to wait, -1 means the program is still running after the refused write. No stop
    // signal follows, so the Server destructor ends it.
    EXPECT_EQ(server.wait_exit(0), -1) << read_file(dir + "/stderr.txt");
}

TEST_F(Program, UnansweredPortFindsNoDevice) {
    // The pty exists and can be opened, unlike the missing path in the earlier test, so each
    // setting fails only for lack of an answer.
    kestsim::SimProcess sim({"--profile", "qrz", "--silent"});
    // Every family times out at each of the four settings: about 85 s.
    Server server(dir, {"-b", sim.tty(), "-d", db()});
    // The bound is about twice the expected time, which leaves room for a slow machine.
    ASSERT_EQ(server.wait_exit(180000), 1);
    std::vector<std::string> lines = server.lines();
    std::vector<std::string> wanted;
    // The first setting goes with slave address 28 and the other three with address 1. Each must
    // leave its own warning, in this order, before the program gives up.
    for (const char *row : {"baud rate 9600, stop bits 2, and slave address 28",
                            "baud rate 19200, stop bits 1, and slave address 1",
                            "baud rate 57600, stop bits 1, and slave address 1",
                            "baud rate 115200, stop bits 1, and slave address 1"})
        wanted.push_back("try_device_init: Could not identify device at " + sim.tty() + " using " +
                         row);
    wanted.push_back("Could not find a BIC device... exiting");
    expect_in_order(lines, wanted);
    EXPECT_FALSE(server.has_line("Exited successfully"));
}

}  // namespace

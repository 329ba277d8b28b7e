// Tests of the REST interface over real HTTP on loopback: the request and
// answer tables in tests/data/rest/*.cases run against a test device (its
// own parameters with in-memory kinds, a write hook, a command table run by
// the device layer, the event layer's snapshot buffers and JSON over a real
// SQLite file, and a link to the simulated controller), followed by
// the server's own behaviour (concurrent clients, stop waiting for a
// running handler, bind failure, body limit) and checks of what reached
// the controller and the database.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bic.h"
#include "cbuf.h"
#include "device_commands.h"
#include "encoders.h"
#include "events.h"
#include "http_server.h"
#include "local_store.h"
#include "param_test_support.h"
#include "sim_process.h"
#include "snapshots.h"

#ifndef KEST_GIT_COMMIT
// Expected text for {commit} when the build does not pass the macro.
#define KEST_GIT_COMMIT "unknown"
#endif

namespace {

using param_test::MemorySource;

// ---- A small HTTP client ----------------------------------------------------------

struct Answer {
    // Stays false unless a complete HTTP/1.1 head came back, so a test can tell a refused or
    // dropped connection from an answer with an error status.
    bool received = false;
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

// Sends raw request bytes and reads until the server closes (5 s limit).
Answer http_exchange(int port, const std::string &request) {
    Answer answer;
    const std::string raw = kest_test::loopback_exchange(port, request);
    const size_t head_end = raw.find("\r\n\r\n");
    // An empty reply or a head without its closing blank line gives the default Answer, with
    // received false and status 0.
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) return answer;
    answer.received = true;
    // The prefix checked above is nine characters long, and atoi stops at the space after the
    // code: "HTTP/1.1 200 OK" gives 200.
    answer.status = atoi(raw.c_str() + 9);
    // The cut drops the final CR LF pair, so the last header line ends without a CR while the
    // others still carry one. That is why the loop strips it only if present.
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') start++;
        // Names are stored in lower case because HTTP header names ignore case. If a name is
        // repeated, the last value wins.
        answer.headers[lower(line.substr(0, colon))] = line.substr(start);
    }
    // The body is everything up to the close, not cut to Content-Length, so a test can compare the
    // announced length with the bytes that really came.
    answer.body = raw.substr(head_end + 4);
    return answer;
}

// The name must be given in lower case, as the map keys are. The "<absent>" text keeps a missing
// header distinct from one with an empty value.
std::string header(const Answer &answer, const std::string &name) {
    auto found = answer.headers.find(name);
    return found != answer.headers.end() ? found->second : "<absent>";
}

// A null body sends no Content-Length at all, while a pointer to an empty string sends
// "Content-Length: 0". Header texts go out verbatim, so each must be a full "Name: value" without
// a line end.
std::string make_request(const std::string &method, const std::string &path,
                         const std::vector<std::string> &headers, const std::string *body) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &header : headers) request += header + "\r\n";
    if (body != nullptr) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    request += "\r\n";
    if (body != nullptr) request += *body;
    return request;
}

// ---- The test device ---------------------------------------------------------------

// The write hook writes item by item in list order; the text "fail-here"
// stops it with a parameter error, the text "block" waits at the gate.
struct Gate {
    // Guards open. The two counters are atomic so that a test can poll them without taking the
    // lock.
    std::mutex lock;
    std::condition_variable changed;
    // Open by default, so the text "block" only holds a write in a test that closes the gate
    // first.
    bool open = true;
    // Counts writes that have reached the gate. It is not lowered when they pass, so a test resets
    // it before use.
    std::atomic<int> waiting{0};
    // Counts returns of the write hook, whether it succeeded or failed.
    std::atomic<int> finished{0};
};
// Shared by every device in the process: a test that closes the gate has to open it again, or
// later "block" writes would hang.
Gate g_gate;

// The list ends at a null pointer. There is no rollback: with the items A, "fail-here", B, A stays
// written and B is not tried.
device_error_t test_write_params(param_value_model_t **set_list, device_t *dev) {
    for (param_value_model_t **item = set_list; *item != nullptr; item++) {
        param_t *param = param_list_find(dev->params, (*item)->name);
        param_error_t err = PARAM_ERR_NONE;
        switch ((*item)->value_type) {
            case VALUE_TYPE_INTEGER:
                err = param_write_int(param, dev, (*item)->value.int_value);
                break;
            case VALUE_TYPE_FLOAT:
                err = param_write_float(param, dev, (*item)->value.float_value);
                break;
            case VALUE_TYPE_BOOLEAN:
                err = param_write_bool(param, dev, (*item)->value.bool_value);
                break;
            default: {
                const std::string text = (*item)->value.string_value;
                if (text == "fail-here") {
                    err = PARAM_ERR_OUT_OF_RANGE;
                } else if (text == "block") {
                    std::unique_lock<std::mutex> hold(g_gate.lock);
                    // Raised under the lock before the wait. The wait gives the lock up while
                    // sleeping, so the test can take it to open the gate, and the predicate lets
                    // the write through at once if the gate is already open.
                    g_gate.waiting++;
                    g_gate.changed.wait(hold, [] { return g_gate.open; });
                }
                // A "block" write arrives here after the gate opens and is stored like any other
                // text; "fail-here" is not stored.
                if (err == PARAM_ERR_NONE) {
                    err = param_write_string(param, dev, text.c_str());
                }
            }
        }
        if (err != PARAM_ERR_NONE) {
            // The return value only says that a parameter failed; the precise reason travels in
            // param_error.
            dev->param_error = err;
            g_gate.finished++;
            return DEVICE_ERR_PARAM;
        }
    }
    g_gate.finished++;
    return DEVICE_OK;
}

// Records what a command received; "fail" answers a link error.
std::string g_last_command;
// Params may be null, which is recorded as "(none)". JSON_ENCODE_ANY is needed because a request
// may carry a bare value such as 7, which json_dumps otherwise refuses as it is neither an object
// nor an array.
device_error_t test_command(device_t *, const device_command_t *command, json_t *params) {
    char *text = params != nullptr ? json_dumps(params, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
    g_last_command = std::string(command->name) + " " + (text != nullptr ? text : "(none)");
    // json_dumps hands over a heap string that the caller must free; free accepts the null left
    // when there were no params.
    free(text);
    return strcmp(command->name, "fail") == 0 ? DEVICE_ERR_BIC : DEVICE_OK;
}

// "write-17" is the device layer's own register-write handler.
device_command_t g_commands[] = {
    {"reset-lockout", 0x300, 1, 0, test_command},
    {"fail", 0x301, 1, 0, test_command},
    {"no-handler", 0x302, 1, 0, nullptr},
    {"write-17", 17, 4321, 0, handle_write_register_cmd},
};
const int kCommandCount = sizeof(g_commands) / sizeof(g_commands[0]);

// The snapshot buffers' clock, so that sample ages are known.
double g_buffer_clock = 100.0;
// Installed only while the constructor pushes its samples, which moves the clock by hand from 100
// to 102.
double buffer_clock() { return g_buffer_clock; }

// The position is the slot in the device's snapshots array: the constructor pushes into slots 0
// and 3, so reordering these names means changing those pushes. "not-in-list" deliberately matches
// no row of kParams.
const char *g_snapshot_names[] = {"outlet-temperature", "not-in-list", "sh-setpoint", "mode"};

// One row describes a parameter and the value its memory source starts with. Numbers and switches
// take it from value, texts from text.
struct ParamRow {
    const char *name;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;
    // False leaves the parameter without an initial load, as for the write-only "reset-code".
    bool loaded;
    double value;
    const char *text;
    uint16_t batch_push_id;
    param_encode_fn_t encode;
};

// Rejects integers above 100.
int at_most_100(param_t *, const void *value) {
    // The cast holds only for integer parameters, so add() attaches this check to "mode" alone.
    // 100 passes, 101 is refused.
    return *static_cast<const int32_t *>(value) <= 100;
}

// The rows mix read-only, read-write and write-only parameters of several types. The quotes inside
// the "label" text make the answers show JSON escaping. Case files depend on these values, so a
// change here can alter their expected answers.
const ParamRow kParams[] = {
    {"outlet-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE, "C", true, 61.5, nullptr, 0,
     nullptr},
    {"sh-setpoint", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, "C", true, 70, nullptr, 9,
     encode_scale_0_1},
    {"_backup_date", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, true, 0, "2020", 0, nullptr},
    {"mode", PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, true, 3, nullptr, 7, encode_direct},
    {"pump", PARAM_MODE_RW, PARAM_TYPE_SWITCH, nullptr, true, 1, nullptr, 0, nullptr},
    {"reset-code", PARAM_MODE_W, PARAM_TYPE_INTEGER, nullptr, false, 0, nullptr, 0, nullptr},
    {"label", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, true, 0, "boiler \"A\"", 0, nullptr},
    {"status", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, true, 2, nullptr, 0, nullptr},
};

// Builds a complete device in dependency order: parameters, database, buffers, stored history,
// simulated controller and finally the HTTP server. Tests then talk to it through port() and look
// behind the answers through sim() and db_path(). Each instance has its own directory, database
// and simulator, so tests do not see each other's writes.
class TestDevice {
  public:
    // A bare device has no write hook, commands or snapshot parameters.
    explicit TestDevice(bool bare = false) {
        // EXPECT is used throughout because the ASSERT macros return from the function and cannot
        // be used in a constructor. Setup therefore goes on after a failure, which still marks the
        // test as failed.
        EXPECT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        db_path_ = dir_ + "/store.db";
        dev_.device_family = "BIC 939";
        dev_.model_name = "KB-1000";
        dev_.params = param_list_init();
        for (const ParamRow &param_row : kParams) add(param_row);
        dev_.write_params = test_write_params;
        dev_.commands = g_commands;
        dev_.command_count = kCommandCount;
        dev_.snapshot_params = g_snapshot_names;
        // Has to equal the number of entries in g_snapshot_names.
        dev_.snapshot_param_count = 4;
        dev_.snapshot_window_s = 180;
        EXPECT_EQ(LS_OK, ls_create(db_path_.c_str(), &dev_.ls));
        EXPECT_EQ(DEVICE_OK, device_init_events(&dev_));
        EXPECT_EQ(DEVICE_OK, device_init_snapshots(&dev_));
        // Buffered samples: outlet-temperature 61.0 then 61.5 two seconds
        // later, mode 3; sh-setpoint (slot 2) stays empty.
        cbuf_set_clock(buffer_clock);
        g_buffer_clock = 100.0;
        cbuf_push_float(dev_.snapshots[0], 61.0f);
        cbuf_push_int(dev_.snapshots[3], 3);
        g_buffer_clock = 102.0;
        cbuf_push_float(dev_.snapshots[0], 61.5f);
        // The test clock is taken out again once the three samples are in.
        cbuf_set_clock(nullptr);
        for (const char *data : {"{\"event_type\":\"error\",\"code\":5,\"reason\":\"Flame loss\"}",
                                 "{\"event_type\":\"block\",\"code\":12}"}) {
            event_t event{};
            // Both events carry the same time, so only their ids tell them apart.
            event.timestamp = const_cast<char *>("2020-01-01T00:00:00Z");
            event.event_data_serialized = const_cast<char *>(data);
            EXPECT_EQ(LS_OK, ls_save_event(dev_.ls, &event));
            // The id is read after the save, which fills it in. Index 0 is the "error" event,
            // {event1} in the case files, and index 1 the "block" event, {event2}.
            event_ids_.push_back(event.id);
        }
        // Stored event snapshots around those events: the history of an
        // event covers the three minutes up to 10 s after it, so the samples
        // at 23:56:00 and 00:00:20 are left out.
        snapshot_point_t outlet[4] = {};
        const char *outlet_times[4] = {"2019-12-31T23:56:00Z", "2019-12-31T23:57:30Z",
                                       "2020-01-01T00:00:05Z", "2020-01-01T00:00:20Z"};
        for (int i = 0; i < 4; i++) {
            outlet[i].timestamp = const_cast<char *>(outlet_times[i]);
            // Values run 60, 61, 62, 63. For an event at 00:00:00 the window is 23:57:10 to
            // 00:00:10, so the samples at 23:57:30 and 00:00:05 remain, with 61 and 62.
            outlet[i].float_value = 60.0f + (float)i;
        }
        EXPECT_EQ(LS_OK, ls_save_snapshots_float(dev_.ls, "outlet-temperature", 1, outlet, 4));
        snapshot_point_t mode{};
        // Exactly 10 s after the events, on the edge of the window.
        mode.timestamp = const_cast<char *>("2020-01-01T00:00:10Z");
        mode.int_value = 4;
        EXPECT_EQ(LS_OK, ls_save_snapshots_int(dev_.ls, "mode", 1, &mode, 1));
        // The simulator has to exist before bic_init, which opens the tty it offers. The map file
        // lies in the temporary directory and goes away with it.
        sim_.reset(new kestsim::SimProcess(
            {"--map", kestsim::write_map(dir_, "16 1234\n17 77\n18 5\n20 9\n")}));
        EXPECT_EQ(BIC_OK, bic_init(sim_->tty().c_str(), 1, 115200, 'N', 8, 1, 500, &dev_.bic));
        EXPECT_EQ(BIC_OK, bic_load_range_normal(dev_.bic, 16, 17));
        // Registers 16 to 17 and 20 are covered by these two calls; 18 is in the simulator's map
        // but in neither of them.
        EXPECT_EQ(BIC_OK, bic_cache_preload(dev_.bic, 20, 20));
        // Stripping happens after the full setup, so a bare device still has its parameters,
        // stored events and stored snapshots. The buffers are released before the count is zeroed,
        // and the destructor calls device_free_snapshots a second time.
        if (bare) {
            device_free_snapshots(&dev_);
            dev_.write_params = nullptr;
            dev_.commands = nullptr;
            dev_.command_count = 0;
            dev_.snapshot_params = nullptr;
            dev_.snapshot_param_count = 0;
        }
        // Started last, because requests can reach dev_ from then on. Port 0 lets the system pick
        // a free port, which port() reports, so tests do not compete for a fixed one.
        server_ = http_server_create(&dev_, 0);
        EXPECT_EQ(0, http_server_start(server_));
    }
    ~TestDevice() {
        // The server goes first so that no handler still uses what is released after it. The
        // controller link closes while the simulator is still running, as sim_ is destroyed only
        // after this body, and the database closes before its directory is removed.
        http_server_free(server_);
        bic_close(dev_.bic);
        device_free_snapshots(&dev_);
        ls_close(&dev_.ls);
        param_list_free(&dev_.params);
        if (!tmp_.remove()) ADD_FAILURE() << "could not remove " << dir_;
    }
    int port() const { return http_server_port(server_); }
    device_t &dev() { return dev_; }
    http_server_t *server() { return server_; }
    kestsim::SimProcess &sim() { return *sim_; }
    const std::string &db_path() const { return db_path_; }
    const std::vector<int64_t> &event_ids() const { return event_ids_; }

  private:
    // A failed ASSERT here leaves only this function; the constructor carries on with the next
    // row.
    void add(const ParamRow &param_row) {
        param_t *p = nullptr;
        ASSERT_EQ(PARAM_ERR_NONE, param_create(param_row.name, param_row.mode, param_row.type,
                                               param_row.units, &p));
        // Held through unique_ptr so that the address given to attach_memory stays the same when
        // the vector grows. The sources outlive the parameters that point at them, since the
        // destructor body frees the list before the members go.
        sources_.emplace_back(new MemorySource);
        MemorySource *src = sources_.back().get();
        // The one number fills every kind, and the parameter's type decides which is used: 61.5
        // becomes integer 61, float 61.5 and true.
        src->int_value = (int32_t)param_row.value;
        src->float_value = (float)param_row.value;
        src->bool_value = param_row.value != 0;
        src->string_value = param_row.text;
        param_test::attach_memory(p, src);
        if (strcmp(param_row.name, "mode") == 0) p->validate = at_most_100;
        p->batch_push_id = param_row.batch_push_id;
        p->encode = param_row.encode;
        if (param_row.loaded) {
            EXPECT_EQ(PARAM_ERR_NONE, param_load(p, &dev_));
        }
        ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_.params, p));
    }

    kest_test::TempDir tmp_{"rest-test"};
    std::string dir_;
    std::string db_path_;
    device_t dev_{};
    std::vector<std::unique_ptr<MemorySource>> sources_;
    std::vector<int64_t> event_ids_;
    std::unique_ptr<kestsim::SimProcess> sim_;
    http_server_t *server_ = nullptr;
};

// ---- The case tables ------------------------------------------------------------------
//
// A file holds cases run in order against one fresh test device, so a
// write can be followed by a read that shows it. A case:
//
//   --- METHOD PATH          request line (PATH sent as is)
//   header: Name: value      any number
//   body: TEXT               the rest of the line, sent with its length
//   status: N
//   json: yes|no             whether "Content-Type: application/json" is sent
//   answer: TEXT             the exact body ("answer:" alone: empty)
//
// In answers, {now} stands for an ISO-8601 UTC time, {commit} for the build's
// commit text, {event1} and {event2} for the ids of the two stored events
// (in paths too).

struct Case {
    // Line of the "---" header in the case file, shown in failure traces.
    int line = 0;
    std::string method, path;
    std::vector<std::string> headers;
    // Separates "body:" with nothing after it, sent as an empty body with length 0, from a case
    // without a body line, sent with no length at all.
    bool has_body = false;
    std::string body;
    // A case that forgets its status line keeps 0 and so fails against any normal answer.
    int status = 0;
    // False also demands something: the answer must then have no Content-Type header.
    bool json = false;
    std::string answer;
};

// A file that cannot be opened gives an empty list, which the calling test rejects. Bad lines are
// reported as failures but reading goes on, so one run shows them all.
std::vector<Case> read_cases(const std::string &path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#') continue;
        // Returns null if the line does not start with the key, else the text after it with at
        // most one space dropped: "body:  x" yields " x" and "answer:" yields "". The pointer
        // refers to line and is valid only until the next getline, so each branch copies or
        // converts it.
        auto value = [&](const char *key) -> const char * {
            const size_t n = strlen(key);
            if (line.compare(0, n, key) != 0) return nullptr;
            return line.c_str() + (line.size() > n && line[n] == ' ' ? n + 1 : n);
        };
        if (const char *v = value("---")) {
            Case c;
            c.line = number;
            std::istringstream words(v);
            // Splits at white space, so a path in a case file cannot hold a literal space.
            words >> c.method >> c.path;
            cases.push_back(c);
        } else if (cases.empty()) {
            ADD_FAILURE() << path << ":" << number << ": text before the first case";
        } else if (const char *h = value("header:")) {
            cases.back().headers.push_back(h);
        } else if (const char *b = value("body:")) {
            cases.back().has_body = true;
            cases.back().body = b;
        } else if (const char *s = value("status:")) {
            cases.back().status = atoi(s);
        } else if (const char *j = value("json:")) {
            // Anything but exactly "yes" counts as no.
            cases.back().json = strcmp(j, "yes") == 0;
        } else if (const char *a = value("answer:")) {
            cases.back().answer = a;
        } else {
            ADD_FAILURE() << path << ":" << number << ": unknown line '" << line << "'";
        }
    }
    return cases;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Checks the shape only, 20 characters with a digit at every 'd'; "9999-99-99T99:99:99Z" passes
// too.
bool is_iso_time(const std::string &text) {
    static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof(shape) - 1) return false;
    for (size_t i = 0; i < text.size(); i++) {
        if (shape[i] == 'd' ? !isdigit((unsigned char)text[i]) : text[i] != shape[i]) return false;
    }
    return true;
}

// Whether body is the expected answer, each {now} standing for a time.
bool answer_matches(const std::string &body, std::string expected, const TestDevice &device) {
    // The fixed placeholders are filled in first, which leaves {now} as the only one for the loop
    // to match by shape.
    expected = replace_all(expected, "{commit}", KEST_GIT_COMMIT);
    expected = replace_all(expected, "{event1}", std::to_string(device.event_ids()[0]));
    expected = replace_all(expected, "{event2}", std::to_string(device.event_ids()[1]));
    size_t at = 0;
    for (;;) {
        const size_t hole = expected.find("{now}");
        const std::string literal = expected.substr(0, hole);
        // The position at cannot run past the end of body, where compare and substr would throw:
        // it moves only after a literal matched in full or a 20-character time was found.
        if (body.compare(at, literal.size(), literal) != 0) return false;
        at += literal.size();
        // After the last {now} the rest must end exactly with the body, so extra text at the end
        // fails.
        if (hole == std::string::npos) return at == body.size();
        if (!is_iso_time(body.substr(at, 20))) return false;
        at += 20;
        // Drops the literal and the five characters of "{now}". For the expected text
        // {"t":"{now}"} the loop matches 6 characters, then a 20-character time, then the last 2,
        // so the body must be 28 long.
        expected.erase(0, hole + 5);
    }
}

std::vector<std::string> case_files() {
    std::vector<std::string> files;
    if (DIR *dir = opendir(REST_CASES_DIR)) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test skips a file named just ".cases", which would leave an empty test
            // name.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".cases") == 0)
                files.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no fixed order; sorting keeps the order of the tests the same on every
    // machine.
    std::sort(files.begin(), files.end());
    return files;
}

// The parameter is the file name without its directory.
class CaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseFile, AnswersAsListed) {
    const std::string path = std::string(REST_CASES_DIR) + "/" + GetParam();
    const std::vector<Case> cases = read_cases(path);
    ASSERT_FALSE(cases.empty()) << path;
    // One device serves the whole file, so the order of its cases matters.
    TestDevice device;
    ASSERT_GT(device.port(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(GetParam() + ":" + std::to_string(c.line) + ": " + c.method + " " + c.path);
        // Only the path and the expected answer have event ids filled in; headers and bodies are
        // sent as written.
        std::string path = replace_all(c.path, "{event1}", std::to_string(device.event_ids()[0]));
        path = replace_all(path, "{event2}", std::to_string(device.event_ids()[1]));
        const Answer got = http_exchange(
            device.port(), make_request(c.method, path, c.headers, c.has_body ? &c.body : nullptr));
        // No answer at all ends the file here, while the mismatches below are collected and the
        // next case still runs.
        ASSERT_TRUE(got.received);
        EXPECT_EQ(c.status, got.status);
        EXPECT_EQ(c.json ? 1u : 0u, got.headers.count("content-type"));
        if (c.json) {
            EXPECT_EQ("application/json", header(got, "content-type"));
        }
        // Compares the announced length with the bytes received before the close.
        EXPECT_EQ(std::to_string(got.body.size()), header(got, "content-length"));
        EXPECT_EQ("close", lower(header(got, "connection")));
        EXPECT_TRUE(answer_matches(got.body, c.answer, device))
            << "body:     " << got.body << "\nexpected: " << c.answer;
    }
}

INSTANTIATE_TEST_SUITE_P(Rest, CaseFile, ::testing::ValuesIn(case_files()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so ".cases" is cut off and each '-' becomes '_'. Two files
                             // that differ only in '-' and '_' would collide.
                             std::string name = info.param.substr(0, info.param.size() - 6);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- Effects behind the answers ------------------------------------------------------

Answer post(int port, const std::string &path, const std::string &body,
            const std::vector<std::string> &headers = {}) {
    // The body is passed by address, so even an empty one is sent with "Content-Length: 0".
    return http_exchange(port, make_request("POST", path, headers, &body));
}

TEST(RestEffects, RegisterWriteReachesTheControllerOnce) {
    TestDevice device;
    // Drops the traffic of the device setup, so the log holds only what the requests cause.
    device.sim().clear_log();
    const Answer answer = post(device.port(), "/registers",
                               R"([{"register":"0x10","value":5},{"register":"017","value":6}])");
    ASSERT_EQ(200, answer.status) << answer.body;
    // Register "0x10" is read as hexadecimal 16, but "017" as decimal 17, not octal 15.
    std::vector<std::string> writes;
    for (const auto &request : device.sim().requests()) {
        if (request.function == 6 && !request.data.empty()) {
            writes.push_back(std::to_string(request.address) + "=" +
                             std::to_string(request.data[0]));
        }
    }
    // Comparing the whole list also proves the order and that no write was sent twice.
    EXPECT_EQ((std::vector<std::string>{"16=5", "17=6"}), writes);
    // A refused item stops the list: nothing after it is written.
    device.sim().clear_log();
    // The value 65536 is one more than 16 bits can hold.
    EXPECT_EQ(400, post(device.port(), "/registers",
                        R"([{"register":"16","value":65536},{"register":"17","value":1}])")
                       .status);
    // 65552 is 65536 + 16, so cutting it to 16 bits would hit register 16. The loop below shows
    // that neither this nor the previous request wrote anything.
    EXPECT_EQ(500, post(device.port(), "/registers",
                        R"([{"register":"65552","value":1},{"register":"17","value":1}])")
                       .status);
    for (const auto &request : device.sim().requests()) {
        EXPECT_NE(6, request.function);
    }
}

TEST(RestEffects, ServiceNoteIsStoredAsAnswered) {
    TestDevice device;
    // The user text holds a quote and SQL that must be stored as plain data. Were it run as a
    // statement, the table would be gone and the prepare below would fail.
    const Answer answer = post(
        device.port(), "/service-notes",
        R"({"user":"tech'); DROP TABLE ls_service_notes; --","text":"a \"b\"","timestamp":"2024-05-01T10:00:00Z"})");
    ASSERT_EQ(200, answer.status);
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_open_v2(device.db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    // The server still has the database open, so this second connection waits up to 30 s for a
    // lock instead of failing at once.
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db, "SELECT * FROM ls_service_notes", -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); i++) {
        const unsigned char *text = sqlite3_column_text(stmt, i);
        // Joins the columns with '|' into one string, which also copies the text before SQLite
        // invalidates it at the next step.
        row += std::string(i ? "|" : "") + (text != nullptr ? (const char *)text : "NULL");
    }
    // Exactly one row may exist.
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(stmt));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // The id is chosen by the database, so it is taken from the stored row and then required in
    // the answer, which ties the two together.
    const std::string id = row.substr(0, row.find('|'));
    EXPECT_EQ(id + "|tech'); DROP TABLE ls_service_notes; --|a \"b\"|2024-05-01T10:00:00Z", row);
    EXPECT_EQ(
        "{\"id\":" + id +
            R"(,"user":"tech'); DROP TABLE ls_service_notes; --","text":"a \"b\"","timestamp":"2024-05-01T10:00:00Z"})",
        answer.body);
}

TEST(RestEffects, CommandGetsTheRequestParams) {
    TestDevice device;
    EXPECT_EQ(200,
              post(device.port(), "/commands/RESET-LOCKOUT", R"({"params":{"a":[1,2]}})").status);
    // The upper-case name in the path found the command, and only the content of "params" was
    // handed on. The record can be read here because the answer comes after the command ran.
    EXPECT_EQ("reset-lockout {\"a\":[1,2]}", g_last_command);
    // A body that does not parse, or has no "params", still runs the command, just without
    // parameters.
    EXPECT_EQ(200, post(device.port(), "/commands/reset-lockout", "{not json").status);
    EXPECT_EQ("reset-lockout (none)", g_last_command);
    EXPECT_EQ(200, post(device.port(), "/commands/reset-lockout", R"({"other":1})").status);
    EXPECT_EQ("reset-lockout (none)", g_last_command);
    EXPECT_EQ(200, post(device.port(), "/commands/reset-lockout", R"({"params":7})").status);
    EXPECT_EQ("reset-lockout 7", g_last_command);
}

// A device without write hook, commands or snapshot parameters (as Qrz).
TEST(RestEffects, BareDeviceRefusesWritesAndHasNoCommandsOrHistory) {
    TestDevice device(true);
    const int port = device.port();
    Answer write = post(port, "/parameters", R"([{"name":"mode","value":5}])");
    EXPECT_EQ(500, write.status);
    EXPECT_NE(std::string::npos, write.body.find(R"("message":"Error writing to device")"))
        << write.body;
    EXPECT_EQ(404, post(port, "/commands/reset-lockout", "").status);
    Answer commands = http_exchange(port, make_request("GET", "/commands", {}, nullptr));
    EXPECT_EQ(200, commands.status);
    EXPECT_EQ("[]", commands.body);
    Answer realtime = http_exchange(port, make_request("GET", "/realtime-history", {}, nullptr));
    EXPECT_EQ(200, realtime.status);
    EXPECT_EQ("[]", realtime.body);
    Answer history = http_exchange(
        port, make_request("GET", "/events/" + std::to_string(device.event_ids()[0]), {}, nullptr));
    EXPECT_EQ(200, history.status);
    // The history is empty although snapshots around this event are stored: a device without
    // snapshot parameters has none to look up.
    EXPECT_NE(std::string::npos, history.body.find(R"(,"history":[]})")) << history.body;
}

// ---- The server -----------------------------------------------------------------------

TEST(HttpServer, ServesOthersWhileAWriteBlocksAndStopWaitsForIt) {
    TestDevice device;
    {
        // Closed before the writer starts, and the counters are cleared of what earlier writes
        // left in them.
        std::lock_guard<std::mutex> hold(g_gate.lock);
        g_gate.open = false;
        g_gate.waiting = 0;
        g_gate.finished = 0;
    }
    Answer blocked;
    // The post returns only when the write is done, so it needs a thread of its own.
    std::thread writer([&] {
        blocked = post(device.port(), "/parameters", R"([{"name":"label","value":"block"}])");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_gate.waiting == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(1, g_gate.waiting.load());
    // Another client is served meanwhile.
    const Answer other = http_exchange(device.port(), make_request("GET", "/version", {}, nullptr));
    EXPECT_EQ(200, other.status);
    // Still 0, so the other client was answered while the write was being held, not after it.
    EXPECT_EQ(0, g_gate.finished.load());
    // Stopping does not return while the write hook still runs: once the
    // stop has closed the listener (a new client is refused), it is still
    // waiting for the held request.
    std::atomic<bool> stopped{false};
    const int port = device.port();
    std::thread stopper([&] {
        http_server_stop(device.server());
        stopped = true;
    });
    // Only ECONNREFUSED counts as closed; any other connect error would say nothing about the
    // listener. Each probe uses a new socket, and errno is read before close could change it.
    auto refused = [port] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool no = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                        errno == ECONNREFUSED;
        close(fd);
        return no;
    };
    const auto stop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!refused() && std::chrono::steady_clock::now() < stop_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(refused()) << "the stop did not close the listener";
    // The flag is set only after http_server_stop returns, and the gate is still shut, so true
    // here would mean the stop had abandoned the running handler.
    EXPECT_FALSE(stopped.load());
    {
        // Changed under the lock so that the waiting hook cannot miss it between testing the
        // predicate and going to sleep.
        std::lock_guard<std::mutex> hold(g_gate.lock);
        g_gate.open = true;
    }
    g_gate.changed.notify_all();
    // The stop can end only once the held request does, so the joins come after the gate is
    // opened.
    stopper.join();
    writer.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(1, g_gate.finished.load());
    // The listener is gone after the stop.
    EXPECT_FALSE(
        http_exchange(device.port(), make_request("GET", "/version", {}, nullptr)).received);
}

TEST(HttpServer, TakenPortIsReportedToTheCaller) {
    TestDevice device;
    // An empty device is enough, as this server never gets to serve a request.
    device_t dev{};
    http_server_t *second = http_server_create(&dev, device.port());
    ASSERT_NE(nullptr, second);
    // Creation succeeds even on a taken port; the conflict appears at start, as an errno value.
    EXPECT_EQ(EADDRINUSE, http_server_start(second));
    http_server_free(second);
    EXPECT_EQ(nullptr, http_server_create(nullptr, 0));
}

TEST(HttpServer, BodyAboveOneMebibyteIsRefusedUnread) {
    TestDevice device;
    // Only the head is sent; an answer proves that the body was not awaited.
    const Answer refused = http_exchange(
        device.port(),
        "POST /parameters HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048577\r\n\r\n");
    // 1048577 is one byte over 1048576. A server that waited for the body would give no answer
    // here, since none is sent.
    ASSERT_TRUE(refused.received);
    EXPECT_EQ(413, refused.status);
    EXPECT_EQ("", refused.body);
    EXPECT_EQ("0", header(refused, "content-length"));
    // Exactly the limit is read and parsed.
    std::string body = R"([{"name":"label","value":")";
    // The 3 leaves room for the closing quote, brace and bracket. The opening part has 26
    // characters, so a limit of 1048576 takes 1048547 filler characters.
    body += std::string(HTTP_MAX_BODY_BYTES - body.size() - 3, 'x') + "\"}]";
    ASSERT_EQ(HTTP_MAX_BODY_BYTES, body.size());
    EXPECT_EQ(200, post(device.port(), "/parameters", body).status);
}

}  // namespace

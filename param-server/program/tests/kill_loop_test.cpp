// kill -9 while service notes are written: eight clients POST
// "/service-notes" (half of them 900 kB texts) to the real program against
// the simulated Qrz controller, and after a random 0.5-3 s the program gets
// SIGKILL. Forty cycles, four to a database file (so a killed file is
// opened again three times). After every kill the file must pass SQLite's
// integrity check and hold every note the program acknowledged.
#include <jansson.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;

const int kCycles = 40;
const int kCyclesPerFile = 4;
const int kClients = 8;
const size_t kLargeText = 900 * 1000;

struct Acknowledged {
    long long id;
    std::string user;
    std::string text;
};

// The note text of client c's n-th post in a cycle: large for odd clients.
std::string note_text(int cycle, int c, int n) {
    std::string text = "cycle " + std::to_string(cycle) + " client " + std::to_string(c) +
                       " note " + std::to_string(n) + ": ";
    if (c % 2 == 1) {
        text.reserve(kLargeText);
        while (text.size() < kLargeText) text += (char)('a' + (text.size() * 7 + n) % 26);
    }
    return text;
}

std::string note_body(const std::string &user, const std::string &text) {
    json_t *object = json_pack("{s:s, s:s, s:s}", "user", user.c_str(), "text", text.c_str(),
                               "timestamp", "2024-01-01T00:00:00Z");
    char *dumped = json_dumps(object, JSON_COMPACT);
    std::string body = dumped;
    free(dumped);
    json_decref(object);
    return body;
}

// "ok", or what SQLite found wrong with the file, or what kept it from
// checking; then every acknowledged note is looked up.
std::string check_file(const std::string &path, const std::vector<Acknowledged> &notes) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string why = "cannot open: " + std::string(sqlite3_errmsg(db));
        sqlite3_close(db);
        return why;
    }
    sqlite3_busy_timeout(db, 5000);
    std::string result;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
        result = sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            result += (result.empty() ? "" : "; ") +
                      std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        if (result.empty()) result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    if (result == "ok") {
        sqlite3_prepare_v2(db, "SELECT user, text FROM ls_service_notes WHERE id = ?", -1, &stmt,
                           nullptr);
        for (const Acknowledged &note : notes) {
            sqlite3_reset(stmt);
            sqlite3_bind_int64(stmt, 1, note.id);
            if (sqlite3_step(stmt) != SQLITE_ROW) {
                result = "acknowledged note " + std::to_string(note.id) + " missing";
                break;
            }
            const char *user = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
            if (user == nullptr || text == nullptr || note.user != user || note.text != text) {
                result = "acknowledged note " + std::to_string(note.id) + " changed";
                break;
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

TEST(KillLoop, EveryKilledDatabaseStaysIntactWithEveryAcknowledgedNote) {
    kest_test::TempDir tmp{"kill-loop-test"};
    ASSERT_FALSE(tmp.path().empty());
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_after_ms(500, 3000);
    const auto deadline = Clock::now() + std::chrono::seconds(500);

    std::vector<Acknowledged> acknowledged;  // of the current file
    size_t large_acknowledged = 0;
    for (int cycle = 0; cycle < kCycles; cycle++) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_LT(Clock::now(), deadline) << "the loop ran out of time";
        const std::string file_dir = tmp.path() + "/file-" + std::to_string(cycle / kCyclesPerFile);
        const std::string store = file_dir + "/store.db";
        if (cycle % kCyclesPerFile == 0) acknowledged.clear();
        const std::string run_dir = tmp.path() + "/run";
        std::filesystem::remove_all(run_dir);
        ASSERT_TRUE(std::filesystem::create_directory(run_dir));

        // A fresh controller each time: a killed master can leave half a
        // frame on the line, which is not what this test is about.
        kestsim::SimProcess sim({"--profile", "qrz"});
        const int port = free_loopback_port();
        Server server(run_dir, {"-b", sim.tty(), "-d", store, "-p", std::to_string(port)});
        ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 30000))
            << read_file(run_dir + "/stderr.txt").substr(0, 20000);
        ASSERT_TRUE(server.has_line("ls_create: Journal mode set to WAL successfully"));

        std::atomic<bool> killed{false};
        std::atomic<size_t> large_this_cycle{0};
        std::mutex lock;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; c++) {
            clients.emplace_back([&, c] {
                const std::string user = "client-" + std::to_string(c);
                for (int n = 0; !killed; n++) {
                    std::string text = note_text(cycle, c, n);
                    PostAnswer answer =
                        http_post(port, "/service-notes", note_body(user, text), 10000);
                    if (answer.status != 200) continue;
                    json_t *root = json_loads(answer.body.c_str(), 0, nullptr);
                    json_t *id = json_object_get(root, "id");
                    if (json_is_integer(id)) {
                        std::lock_guard<std::mutex> guard(lock);
                        acknowledged.push_back(
                            {(long long)json_integer_value(id), user, std::move(text)});
                        large_acknowledged += c % 2 == 1;
                        large_this_cycle += c % 2 == 1;
                    }
                    json_decref(root);
                }
            });
        }
        // Large writes are under way before the kill (a busy machine may
        // take long for the first), which then comes at a random moment:
        // that is the point of the test.
        EXPECT_TRUE(kest_test::wait_until([&] { return large_this_cycle > 0; },
                                          std::chrono::milliseconds(60000)))
            << "no large note acknowledged within a minute";
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
        server.signal(SIGKILL);
        EXPECT_EQ(server.wait_exit(10000), 128 + SIGKILL);
        killed = true;
        for (auto &t : clients) t.join();

        EXPECT_FALSE(exists(store + ".damaged"));
        ASSERT_EQ(check_file(store, acknowledged), "ok")
            << acknowledged.size() << " notes acknowledged in this file";
        if (cycle % kCyclesPerFile == kCyclesPerFile - 1) std::filesystem::remove_all(file_dir);
    }
    // The kills landed among large writes, not only small ones.
    EXPECT_GE(large_acknowledged, (size_t)kCycles);
    ASSERT_TRUE(tmp.remove());
}

}  // namespace

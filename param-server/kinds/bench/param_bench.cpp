/*
 * param_bench.cpp - param-bench: the cost of the parameter layer for a list
 * of 400 parameters, each figure beside a plain baseline measured in the
 * same run. Prints figures; it is not a test.
 *
 *   load pass   param_load of every parameter over a register cache filled
 *               from the simulated controller (register kinds of several
 *               shapes), in parameters per second; baseline: the bare cache
 *               reads (bic_read_register) of the same registers.
 *   list JSON   param_to_json of each parameter joined into one array text
 *               with str_array_join, as GET "/parameters" answers; baseline:
 *               one jansson dump of an array holding the same 400 objects.
 *               Aim: within 2x.
 *   settings    ls_write_float of single settings (one row per call);
 *               baseline: one prepared INSERT OR REPLACE stepped per row
 *               into a table of the same shape. Aim: within 1.5x.
 *   snapshots   ls_save_snapshots_float of a 180-sample set for each of 40
 *               parameters; baseline: one prepared single-row insert, one
 *               transaction per parameter. Aim: within 1.5x.
 *
 * Both databases live in one temporary directory (argument 1, else /tmp) and
 * use the store's pragmas (journal in memory, 5 s busy time-out). Store and
 * baseline run in alternating rounds and the best round of each counts, so
 * that drifting disk speed hits both alike. Log lines go to standard error,
 * which is sent to /dev/null while measuring, as a daemon's would be.
 */
#include <fcntl.h>
#include <jansson.h>
#include <kestutil.h>
#include <math.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "param_kinds.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Doubles as the number of registers: parameter i sits on register i, so the map, the range loads
// and the baseline loops all run to this value. Keep it a multiple of kRangeLength, or the last
// range load asks for registers beyond the seeded ones.
constexpr uint32_t kParamCount = 400;
constexpr uint32_t kRangeLength = 100;  // registers per range load (Modbus allows 125)
constexpr int kRounds = 7;
// Below kParamCount, so n % names.size() does not wrap and a round writes 300 different settings;
// later rounds replace those same rows.
constexpr int kSettingRowsPerRound = 300;
constexpr int kSnapshotParams = 40;
constexpr int kSnapshotSamples = 180;
constexpr int kSnapshotRounds = 5;

using kest_test::QuietStderr;

double seconds_of(const std::function<void()> &work) {
    auto start = clock_type::now();
    work();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Best time of each of two alternating workloads over `rounds` rounds.
std::pair<double, double> best_of(int rounds, const std::function<void()> &subject,
                                  const std::function<void()> &baseline) {
    // Starting from infinity lets the first round set both times; after that a slower round
    // changes nothing.
    double best_subject = INFINITY;
    double best_baseline = INFINITY;
    for (int r = 0; r < rounds; r++) {
        // The subject runs before the baseline in each round, so state that both lambdas capture
        // is seen by the baseline as the subject left it.
        best_subject = std::min(best_subject, seconds_of(subject));
        best_baseline = std::min(best_baseline, seconds_of(baseline));
    }
    return {best_subject, best_baseline};
}

void print_row(const char *what, const char *unit, double subject, double baseline,
               bool higher_is_better, double aim) {
    // Both forms give "how many times slower than the baseline", so one aim test serves rates and
    // durations. A rate of 50 against 100 gives 100 / 50 = 2.0x; a time of 30 us against 20 us
    // gives 30 / 20 = 1.5x.
    double ratio = higher_is_better ? baseline / subject : subject / baseline;
    printf("%-22s %12.1f %12.1f %-14s %6.2fx", what, subject, baseline, unit, ratio);
    // An aim of 0 means the row has no target, so only the ratio is printed.
    if (aim > 0.0) {
        printf("  (aim %.1fx: %s)", aim, ratio <= aim ? "met" : "MISSED");
    }
    printf("\n");
}

// Static storage matters here: the lookup kind keeps a pointer to the table instead of a copy. The
// row count is passed by hand as 4 in make_register_param, so a new row needs that number changed
// too.
const string_lookup_t kModes[] = {{0, "Off"}, {1, "Heat"}, {2, "Standby"}, {0x23, "Service"}};

// One of eight register kinds for parameter i over register i.
param_error_t make_register_param(uint32_t i, param_t **out) {
    char name[48];
    const PARAM_MODE rw = PARAM_MODE_RW;
    // 400 parameters over eight cases give 50 of each kind, interleaved through the list.
    switch (i % 8) {
        case 0:
            snprintf(name, sizeof name, "supply-temperature-%u", i);
            // The unit is split into two literals because a hex escape takes every hex digit that
            // follows, and the "C" would otherwise become part of \xB0. With the seeded word
            // 0x0123 (291), register 0 reads as 0.1 * 291 = 29.1.
            return create_scaled_bic_param(name, rw, PARAM_TYPE_TEMPERATURE,
                                           "\xC2\xB0"
                                           "C",
                                           i, REGISTER_PART_WORD, true, 0.1f, out);
        case 1:
            snprintf(name, sizeof name, "fan-speed-%u", i);
            return create_simple_int_bic_param(name, rw, PARAM_TYPE_INTEGER, "rpm", i,
                                               REGISTER_PART_WORD, out);
        case 2:
            snprintf(name, sizeof name, "firing-rate-%u", i);
            // Uses the low byte only, as 0.5 * raw - 10. Register 2 is seeded with 0x3D91, whose
            // low byte is 145, so the value is 62.5.
            return create_scaled_offset_bic_param(name, rw, PARAM_TYPE_PERCENT, "%", i,
                                                  REGISTER_PART_LSB, false, 0.5f, -10.0f, out);
        case 3:
            snprintf(name, sizeof name, "pump-on-%u", i);
            return create_bit_bool_bic_param(name, rw, PARAM_TYPE_SWITCH, i, 5, false, out);
        case 4:
            snprintf(name, sizeof name, "boiler-mode-%u", i);
            // Register 4 is seeded with 0x79FF; its low byte 0xFF matches no row of kModes, which
            // is the case the default text is passed for.
            return create_string_lookup_bic_param(name, rw, i, REGISTER_PART_LSB, kModes, 4, "Off",
                                                  out);
        case 5:
            snprintf(name, sizeof name, "flame-detected-%u", i);
            return create_flag_bool_bic_param(name, PARAM_MODE_R, PARAM_TYPE_LED, i,
                                              REGISTER_PART_MSB, out);
        case 6:
            snprintf(name, sizeof name, "pressure-%u", i);
            return create_scaled_bic_param(name, PARAM_MODE_R, PARAM_TYPE_FLOAT, "psi", i,
                                           REGISTER_PART_WORD, false, 0.01f, out);
        default:
            snprintf(name, sizeof name, "relay-closed-%u", i);
            return create_equals_bool_bic_param(name, rw, PARAM_TYPE_VALVE, i, REGISTER_PART_LSB,
                                                0x23, 0, out);
    }
}

sqlite3 *open_bare(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return nullptr;
    }
    // Without this the baseline would write a rollback journal file for its transactions and look
    // slower than it should, which would flatter the store's ratio.
    sqlite3_exec(db, "PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // The results are not checked here. If a table were missing, the later prepare would leave a
    // null statement, and each step on it would be counted in store_failures. The three-column
    // snapshot key is what makes repeated rounds replace rows instead of adding them.
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS ls_params (name TEXT PRIMARY KEY NOT NULL, "
                 "int_value INTEGER, float_value DOUBLE, bool_value BOOLEAN CHECK (bool_value "
                 "in (0,1)), string_value TEXT);"
                 "CREATE TABLE IF NOT EXISTS ls_snapshots (param_name NOT NULL, timestamp NOT "
                 "NULL, is_event BOOLEAN NOT NULL CHECK (is_event in (0,1)) DEFAULT 0, int_value "
                 "INTEGER, float_value DOUBLE, bool_value BOOLEAN CHECK (bool_value in (0,1)), "
                 "string_value TEXT, PRIMARY KEY (param_name, timestamp, is_event));",
                 nullptr, nullptr, nullptr);
    return db;
}

int fail(const char *what) {
    fprintf(stderr, "param-bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string base = argc > 1 ? argv[1] : "/tmp";
    std::string pattern = base + "/param-bench-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> dir_buf(pattern.begin(), pattern.end());
    dir_buf.push_back('\0');
    if (mkdtemp(dir_buf.data()) == nullptr) {
        return fail("could not make a temporary directory");
    }
    const std::string dir = dir_buf.data();

    // Registers 0..399 hold varied words; the simulator runs on this thread.
    std::string map;
    for (uint32_t i = 0; i < kParamCount; i++) {
        char line[32];
        // The multiplier is odd, so modulo 65536 no two of the 400 registers get the same word.
        // Register 0 holds 0x0123 and register 1 holds 0x9E37 + 0x0123 = 0x9F5A.
        snprintf(line, sizeof line, "0x%04X 0x%04X\n", i, (i * 0x9E37u + 0x0123u) & 0xFFFF);
        map += line;
    }
    // Declared at function scope so that the simulator outlives the link, which is closed near the
    // end of main.
    kestsim::SimProcess sim({"--map", kestsim::write_map(dir, map)});

    // Zeroed memory stands in for a full device record: only the link and the store are filled in
    // below, and the parameter list stays in a local variable.
    device_t *dev = static_cast<device_t *>(calloc(1, sizeof(device_t)));
    if (dev == nullptr) {
        return fail("out of memory");
    }
    param_list_t list = param_list_init();
    sqlite3 *bare = nullptr;
    {
        QuietStderr quiet;
        if (bic_init(sim.tty().c_str(), 1, 115200, 'N', 8, 1, 500, &dev->bic) != BIC_OK) {
            return fail("could not open the link to the simulator");
        }
        // Four loads cover 0-99, 100-199, 200-299 and 300-399; the last register is inclusive,
        // hence the - 1. This must come before the load pass, whose two sides both work from the
        // cache.
        for (uint32_t first = 0; first < kParamCount; first += kRangeLength) {
            if (bic_load_range_normal(dev->bic, first, first + kRangeLength - 1) != BIC_OK) {
                return fail("could not fill the register cache");
            }
        }
        // The second call runs only if the store opened, and the snapshot sets further down need
        // the table it creates.
        if (ls_create((dir + "/local_store.db").c_str(), &dev->ls) != LS_OK ||
            ls_init_snapshots_table(dev->ls) != LS_OK) {
            return fail("could not open the local store");
        }
        bare = open_bare(dir + "/bare.db");
        if (bare == nullptr) {
            return fail("could not open the baseline database");
        }
        for (uint32_t i = 0; i < kParamCount; i++) {
            param_t *p = nullptr;
            if (make_register_param(i, &p) != PARAM_ERR_NONE ||
                param_list_add(&list, p) != PARAM_ERR_NONE) {
                return fail("could not build the parameter list");
            }
        }
    }

    printf("param-bench: %u parameters over a register cache filled from the simulator\n",
           kParamCount);
    printf("%-22s %12s %12s %-14s %7s\n", "", "layer", "baseline", "unit", "ratio");

    // ---- Load pass ----------------------------------------------------------
    int load_failures = 0;
    // Volatile, so that the compiler has to keep the baseline's use of each word it read.
    volatile uint32_t sink = 0;
    {
        QuietStderr quiet;
        const int passes = 200;
        auto times = best_of(
            kRounds,
            [&] {
                for (int n = 0; n < passes; n++) {
                    for (param_t *p = param_list_first(list); p; p = param_list_next(p)) {
                        // Adds 1 per failed load and is never reset between rounds, so one
                        // parameter that always fails contributes 7 * 200 = 1400.
                        load_failures += param_load(p, dev) != PARAM_ERR_NONE;
                    }
                }
            },
            [&] {
                for (int n = 0; n < passes; n++) {
                    for (uint32_t i = 0; i < kParamCount; i++) {
                        uint16_t word = 0;
                        bic_read_register(dev->bic, i, &word);
                        sink = sink + word;
                    }
                }
            });
        // Despite the name, this is the number of loads in a whole round: 400 * 200 = 80000.
        // Dividing it by the round's seconds gives the rate.
        double per_pass = kParamCount * passes;
        print_row("load pass", "params/s", per_pass / times.first, per_pass / times.second, true,
                  0.0);
    }

    // ---- List JSON ------------------------------------------------------------
    json_t *array = json_array();
    for (param_t *p = param_list_first(list); p; p = param_list_next(p)) {
        char *text = param_to_json(p);
        // Parsing the layer's own text gives the baseline the same objects to dump. The array
        // takes over the new reference, so the single json_decref of the array releases them all.
        json_array_append_new(array, json_loads(text, 0, nullptr));
        free(text);
    }
    size_t layer_length = 0;
    size_t bare_length = 0;
    {
        QuietStderr quiet;
        const int lists = 50;
        // The extra slot holds the null pointer that ends the array, since str_array_join is given
        // no length.
        std::vector<char *> texts(kParamCount + 1, nullptr);
        auto times = best_of(
            kRounds,
            [&] {
                for (int n = 0; n < lists; n++) {
                    size_t k = 0;
                    for (param_t *p = param_list_first(list); p; p = param_list_next(p)) {
                        texts[k++] = param_to_json(p);
                    }
                    texts[k] = nullptr;
                    char *joined =
                        str_array_join(const_cast<const char **>(texts.data()), ",", "[", "]");
                    layer_length = joined != nullptr ? strlen(joined) : 0;
                    free(joined);
                    // The texts can go only after the join has read them. Freeing them is part of
                    // the timed work, because a caller building the list has to do it too.
                    for (size_t j = 0; j < k; j++) {
                        free(texts[j]);
                    }
                }
            },
            [&] {
                for (int n = 0; n < lists; n++) {
                    // Reals are cut to four significant digits, so the two texts can differ in
                    // length; both lengths are printed at the end for comparison.
                    char *dumped = json_dumps(array, JSON_COMPACT | JSON_REAL_PRECISION(4));
                    bare_length = dumped != nullptr ? strlen(dumped) : 0;
                    free(dumped);
                }
            });
        print_row("list JSON", "us/list", times.first * 1e6 / lists, times.second * 1e6 / lists,
                  false, 2.0);
    }
    json_decref(array);

    // ---- Single settings ----------------------------------------------------------
    std::vector<std::string> names;
    // Copies the names up front so that walking the list stays out of the store timings. The
    // snapshot section uses the first 40 of them.
    for (param_t *p = param_list_first(list); p; p = param_list_next(p)) {
        names.push_back(p->name);
    }
    int store_failures = 0;
    {
        QuietStderr quiet;
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(bare,
                           "INSERT OR REPLACE INTO ls_params (name, float_value) VALUES (?, ?)", -1,
                           &insert, nullptr);
        // Shifts the written values from round to round, so a repeated row gets new data. The
        // subject advances it, so in the first round the store writes n + 0 and the baseline n +
        // 1.
        int round = 0;
        auto times = best_of(
            kRounds,
            [&] {
                for (int n = 0; n < kSettingRowsPerRound; n++) {
                    const std::string &name = names[(size_t)n % names.size()];
                    store_failures +=
                        ls_write_float(dev->ls, name.c_str(), (float)(n + round)) != LS_OK;
                }
                round++;
            },
            [&] {
                for (int n = 0; n < kSettingRowsPerRound; n++) {
                    const std::string &name = names[(size_t)n % names.size()];
                    // A stepped statement refuses new bindings until it is reset; on the first
                    // pass the reset has no effect. No transaction is open, so each step commits
                    // by itself.
                    sqlite3_reset(insert);
                    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_double(insert, 2, (double)(n + round));
                    store_failures += sqlite3_step(insert) != SQLITE_DONE;
                }
            });
        // Must happen before sqlite3_close, which refuses to close a database that still has
        // statements.
        sqlite3_finalize(insert);
        print_row("settings", "rows/s", kSettingRowsPerRound / times.first,
                  kSettingRowsPerRound / times.second, true, 1.5);
    }

    // ---- Snapshot sets ------------------------------------------------------------
    {
        QuietStderr quiet;
        std::vector<std::string> stamps;
        for (int s = 0; s < kSnapshotSamples; s++) {
            char stamp[32];
            // Gives 180 distinct stamps, from 10:00:00 to 10:02:59; s = 75 becomes 10:01:15.
            // Duplicates would collapse into one row under the snapshot key.
            snprintf(stamp, sizeof stamp, "2026-03-01T10:%02d:%02dZ", s / 60, s % 60);
            stamps.push_back(stamp);
        }
        std::vector<snapshot_point_t> points(kSnapshotSamples);
        for (int s = 0; s < kSnapshotSamples; s++) {
            // The points borrow the strings' buffers, so stamps has to be complete before this
            // loop and stay unchanged while points is in use.
            points[s].timestamp = const_cast<char *>(stamps[s].c_str());
            points[s].float_value = 40.0f + 0.25f * (float)s;
        }
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(bare,
                           "INSERT OR REPLACE INTO ls_snapshots (param_name, timestamp, "
                           "float_value, is_event) VALUES (?, ?, ?, ?)",
                           -1, &insert, nullptr);
        auto times = best_of(
            kSnapshotRounds,
            [&] {
                for (int k = 0; k < kSnapshotParams; k++) {
                    store_failures +=
                        ls_save_snapshots_float(dev->ls, names[(size_t)k].c_str(), 1, points.data(),
                                                points.size()) != LS_OK;
                }
            },
            [&] {
                for (int k = 0; k < kSnapshotParams; k++) {
                    // One commit then covers 180 rows; without it every row would be its own
                    // transaction and the baseline far slower.
                    sqlite3_exec(bare, "BEGIN", nullptr, nullptr, nullptr);
                    for (const snapshot_point_t &point : points) {
                        sqlite3_reset(insert);
                        sqlite3_bind_text(insert, 1, names[(size_t)k].c_str(), -1,
                                          SQLITE_TRANSIENT);
                        sqlite3_bind_text(insert, 2, point.timestamp, -1, SQLITE_TRANSIENT);
                        sqlite3_bind_double(insert, 3, (double)point.float_value);
                        sqlite3_bind_int(insert, 4, 1);
                        store_failures += sqlite3_step(insert) != SQLITE_DONE;
                    }
                    sqlite3_exec(bare, "COMMIT", nullptr, nullptr, nullptr);
                }
            });
        sqlite3_finalize(insert);
        // 40 * 180 = 7200 rows in each round.
        double rows = (double)kSnapshotParams * kSnapshotSamples;
        print_row("snapshot sets", "rows/s", rows / times.first, rows / times.second, true, 1.5);
    }

    printf("list text %zu bytes (bare dump %zu); %d load and %d store failures\n", layer_length,
           bare_length, load_failures, store_failures);

    {
        QuietStderr quiet;
        // The parameters go first, then the link and the store, and the record last, because it
        // holds the pointers to both.
        param_list_free(&list);
        bic_close(dev->bic);
        ls_close(&dev->ls);
        sqlite3_close(bare);
        free(dev);
    }
    (void)system(("rm -rf '" + dir + "'").c_str());
    // Only failed loads or writes change the exit status; a missed aim is printed but still exits
    // with 0.
    return load_failures == 0 && store_failures == 0 ? 0 : 1;
}

/*
 * rest_bench.cpp - rest-bench: requests per second and latency of GET
 * "/parameters" on the REST server, beside the same HTTP library in the
 * same mode serving a fixed body of the same size. Prints figures; it is
 * not a test.
 *
 * The devices are served in turn:
 *   qrz, 95x, 939, 938  real devices over the simulated controller's
 *              profiles qrz, 95x (model 2, the largest list), 939 (models
 *              1 and 10) and 938 (model 1; slave 28), made by
 *              device_try_create and loaded once, so their lists are the
 *              family's parameters plus the common ones;
 *   synthetic  a bare device with 400 parameters of mixed types.
 * For each, a fixed-body libmicrohttpd server (thread per connection,
 * internal polling thread, 127.0.0.1) answers with a body of exactly the
 * size of that device's answer. The clients run in a process of their own
 * (this program started again with --client), so that the CPU time this
 * process spends per request is the servers' alone: each client thread
 * opens a connection, sends one request, reads until the server closes,
 * and repeats, as the server closes every connection after its answer.
 * Last, 100 service notes of 900 kB are stored and fetched by 4 parallel
 * GET "/service-notes": the peak resident memory of the server side is
 * printed beside its resident memory before.
 * Log lines go to /dev/null while measuring, as a daemon's would. The line
 * above each table gives the time param_to_json takes for the whole list
 * in one thread, once with the parameters' kept texts and once with every
 * value changed before each pass (each text rendered anew).
 */
#include <kestutil.h>
#include <microhttpd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "bic.h"
#include "device.h"
#include "device_lifecycle.h"
#include "http_server.h"
#include "local_store.h"
#include "param.h"
#include "piped_child.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double kRunSeconds = 1.5;
constexpr int kClientCounts[] = {1, 8, 32, 128};
constexpr int kNotes = 100;
constexpr size_t kNoteBytes = 900 * 1000;
constexpr int kNoteReaders = 4;
constexpr int kSyntheticParams = 400;

using kest_test::QuietStderr;

// Set when a client process gave no figures within its bound; the bench
// then exits 1.
bool clients_failed = false;

// ---- Client ----------------------------------------------------------------------

// One request on a fresh connection; the answer's body size, -1 on failure.
long fetch(int port, const char *path, int *status, int timeout_s = 5) {
    const std::string raw = kest_test::loopback_exchange(
        port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout_s);
    const size_t head_end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) return -1;
    *status = atoi(raw.c_str() + 9);
    return (long)(raw.size() - head_end - 4);
}

struct Figures {
    double rps = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    long failures = 0;
    double cpu_us = 0;  // this process's CPU per answered request
};

// The client process: clients threads fetch path until seconds have passed
// (or, with seconds 0, once each); prints "<answers> <failures> <elapsed s>
// <p50 ms> <p99 ms>" on standard output.
int client_main(int port, const char *path, int clients, double seconds) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies((size_t)clients);
    std::vector<long> failures((size_t)clients, 0);
    std::vector<std::thread> threads;
    const auto start = clock_type::now();
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            do {
                const auto t0 = clock_type::now();
                int status = 0;
                // A single round (seconds 0) may fetch a large answer.
                const long size = fetch(port, path, &status, seconds > 0 ? 5 : 120);
                const auto t1 = clock_type::now();
                if (size <= 0 || status != 200) {
                    failures[(size_t)c]++;
                    continue;
                }
                latencies[(size_t)c].push_back(
                    std::chrono::duration<double, std::milli>(t1 - t0).count());
            } while (seconds > 0 && !stop.load(std::memory_order_relaxed));
        });
    }
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    std::vector<double> all;
    long failed = 0;
    for (int c = 0; c < clients; c++) {
        all.insert(all.end(), latencies[(size_t)c].begin(), latencies[(size_t)c].end());
        failed += failures[(size_t)c];
    }
    std::sort(all.begin(), all.end());
    printf("%zu %ld %f %f %f\n", all.size(), failed, elapsed, all.empty() ? 0 : all[all.size() / 2],
           all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)]);
    return 0;
}

double cpu_seconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
}

// Runs the client process against port and reads its figures.
Figures run_clients(int port, int clients, const char *path = "/parameters",
                    double seconds = kRunSeconds) {
    const double cpu_before = cpu_seconds();
    kest_test::PipedChild child({"/proc/" + std::to_string(getpid()) + "/exe", "--client",
                                 std::to_string(port), path, std::to_string(clients),
                                 std::to_string(seconds)});
    // The clients' time, with room for a busy machine and large answers.
    const double bound = seconds + 120;
    std::string text;
    const bool ended = child.started() && child.read_to_end(&text, kest_test::deadline_in(bound));
    child.finish(ended ? 10 : 0);
    Figures figures;
    size_t answers = 0;
    double elapsed = 0;
    const int read = sscanf(text.c_str(), "%zu %ld %lf %lf %lf", &answers, &figures.failures,
                            &elapsed, &figures.p50_ms, &figures.p99_ms);
    const double cpu = cpu_seconds() - cpu_before;
    if (!ended || read != 5) {
        fprintf(stderr, "rest-bench: the client process for %s %s\n", path,
                ended ? "gave no figures" : "did not end within its bound; killed");
        clients_failed = true;
        return Figures();
    }
    if (elapsed <= 0) return figures;
    figures.rps = (double)answers / elapsed;
    figures.cpu_us = answers > 0 ? cpu * 1e6 / (double)answers : 0;
    return figures;
}

// ---- The fixed-body server ----------------------------------------------------------

struct FixedBody {
    std::string body;
};

MHD_Result answer_fixed(void *cls, struct MHD_Connection *connection, const char *, const char *,
                        const char *, const char *, size_t *upload_data_size, void **con_cls) {
    // As the REST server: the first call only sets up, the answer follows
    // once the (empty) body has been read.
    static int marker;
    if (*con_cls == NULL) {
        *con_cls = &marker;
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        *upload_data_size = 0;
        return MHD_YES;
    }
    const FixedBody *fixed = static_cast<const FixedBody *>(cls);
    struct MHD_Response *response = MHD_create_response_from_buffer(
        fixed->body.size(), const_cast<char *>(fixed->body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", "application/json");
    MHD_add_response_header(response, "Connection", "close");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

struct MHD_Daemon *start_fixed(FixedBody *fixed, int *port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct MHD_Daemon *daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, NULL, NULL,
        &answer_fixed, fixed, MHD_OPTION_SOCK_ADDR, (struct sockaddr *)&address, MHD_OPTION_END);
    if (daemon != NULL) {
        const union MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        *port = info != NULL ? info->port : 0;
    }
    return daemon;
}

// ---- Devices ----------------------------------------------------------------------------

// A bare device with n parameters of mixed types, all loaded.
device_t *synthetic_device(int n) {
    device_t *dev = static_cast<device_t *>(calloc(1, sizeof(device_t)));
    if (dev == NULL) return NULL;
    dev->device_family = "BIC 939";
    dev->model_name = "bench";
    dev->params = param_list_init();
    static const PARAM_TYPE kTypes[] = {PARAM_TYPE_TEMPERATURE, PARAM_TYPE_INTEGER,
                                        PARAM_TYPE_SWITCH, PARAM_TYPE_PERCENT, PARAM_TYPE_TEXT};
    for (int i = 0; i < n; i++) {
        char name[48];
        snprintf(name, sizeof(name), "synthetic-parameter-%03d", i);
        const PARAM_TYPE type = kTypes[i % 5];
        param_t *p = NULL;
        if (param_create(name, i % 3 == 0 ? PARAM_MODE_RW : PARAM_MODE_R, type,
                         type == PARAM_TYPE_TEMPERATURE ? "C" : NULL, &p) != PARAM_ERR_NONE) {
            return NULL;
        }
        p->int_value = i * 7;
        p->float_value = 20.0f + (float)i / 8.0f;
        p->bool_value = i % 2 == 0;
        if (type == PARAM_TYPE_TEXT) p->string_value = strdup("model text");
        p->last_update = strdup("2024-05-01T10:00:00Z");
        p->loaded = true;
        if (param_list_add(&dev->params, p) != PARAM_ERR_NONE) return NULL;
    }
    return dev;
}

void free_synthetic_device(device_t *dev) {
    if (dev == NULL) return;
    param_list_free(&dev->params);
    free(dev);
}

// ---- Comparison -------------------------------------------------------------------------

// Gives every parameter another value, as a load that read new values
// would: pass r sets the values first seen plus r % 2, so an even number of
// passes leaves the answer as it was.
struct SavedValue {
    int32_t int_value;
    float float_value;
    bool bool_value;
};

void change_values(device_t *dev, std::vector<SavedValue> &saved, int r) {
    size_t i = 0;
    for (param_t *p = param_list_first(dev->params); p != NULL; p = param_list_next(p), i++) {
        param_lock(p);
        if (i == saved.size()) saved.push_back({p->int_value, p->float_value, p->bool_value});
        const SavedValue &first = saved[i];
        p->int_value = first.int_value + r % 2;
        p->float_value = r % 2 != 0 ? first.float_value + 0.125f : first.float_value;
        p->bool_value = first.bool_value != (r % 2 != 0);
        param_unlock(p);
    }
}

// Milliseconds that the parameter layer's param_to_json takes for every
// listed parameter once, in this thread: the floor under a GET "/parameters"
// answer that no HTTP server removes. With `changing`, every value changes
// before each pass, so no parameter's kept text can be used (the change
// itself is not timed).
double serialise_ms(device_t *dev, bool changing) {
    constexpr int kRepeats = 200;
    std::vector<SavedValue> saved;
    clock_type::duration spent{};
    for (int r = 1; r <= kRepeats; r++) {
        if (changing) {
            change_values(dev, saved, r);
        }
        const auto start = clock_type::now();
        for (param_t *p = param_list_first(dev->params); p != NULL; p = param_list_next(p)) {
            free(param_to_json(p));
        }
        spent += clock_type::now() - start;
    }
    return std::chrono::duration<double, std::milli>(spent).count() / kRepeats;
}

void compare(const char *label, device_t *dev) {
    http_server_t *server = http_server_create(dev, 0);
    if (server == NULL || http_server_start(server) != 0) {
        fprintf(stderr, "%s: could not start the REST server\n", label);
        http_server_free(server);
        return;
    }
    const int rest_port = http_server_port(server);
    int status = 0;
    long size = 0;
    {
        QuietStderr quiet;
        size = fetch(rest_port, "/parameters", &status);
    }
    if (size <= 0 || status != 200) {
        fprintf(stderr, "%s: GET /parameters answered %d (%ld bytes)\n", label, status, size);
        http_server_free(server);
        return;
    }
    FixedBody fixed;
    fixed.body.assign((size_t)size, ' ');
    fixed.body.front() = '[';
    fixed.body.back() = ']';
    int fixed_port = 0;
    struct MHD_Daemon *daemon = start_fixed(&fixed, &fixed_port);
    if (daemon == NULL) {
        fprintf(stderr, "%s: could not start the fixed-body server\n", label);
        http_server_free(server);
        return;
    }
    size_t count = param_list_count(dev->params);
    const double unchanged_ms = serialise_ms(dev, false);
    const double changing_ms = serialise_ms(dev, true);
    printf(
        "\n%s: %zu parameters, answer %ld bytes, param_to_json of the list %.3f ms "
        "(%.3f ms when every value changed)\n",
        label, count, size, unchanged_ms, changing_ms);
    printf("%8s  %-10s %10s %9s %9s %11s %9s  %s\n", "clients", "server", "req/s", "p50 ms",
           "p99 ms", "CPU us/req", "failed", "REST/fixed");
    for (int clients : kClientCounts) {
        Figures rest, plain;
        {
            QuietStderr quiet;
            rest = run_clients(rest_port, clients);
            plain = run_clients(fixed_port, clients);
        }
        printf("%8d  %-10s %10.0f %9.3f %9.3f %11.1f %9ld\n", clients, "rest", rest.rps,
               rest.p50_ms, rest.p99_ms, rest.cpu_us, rest.failures);
        printf("%8d  %-10s %10.0f %9.3f %9.3f %11.1f %9ld  %.2f\n", clients, "fixed", plain.rps,
               plain.p50_ms, plain.p99_ms, plain.cpu_us, plain.failures,
               plain.rps > 0 ? rest.rps / plain.rps : 0.0);
    }
    MHD_stop_daemon(daemon);
    http_server_free(server);
}

// Resident and peak resident memory of this process in kB, from
// /proc/self/status.
long status_kb(const char *field) {
    FILE *status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    char line[256];
    long kb = -1;
    const size_t length = strlen(field);
    while (fgets(line, sizeof(line), status) != NULL)
        if (strncmp(line, field, length) == 0 && line[length] == ':') kb = atol(line + length + 1);
    fclose(status);
    return kb;
}

// 100 notes of 900 kB, then 4 parallel GET "/service-notes".
void notes_memory(device_t *dev) {
    {
        QuietStderr quiet;
        const std::string text(kNoteBytes, 'n');
        for (int i = 0; i < kNotes; i++) {
            service_note_t *note = static_cast<service_note_t *>(calloc(1, sizeof(service_note_t)));
            note->user = strdup("bench");
            note->text = strdup(text.c_str());
            note->timestamp = strdup("2024-05-01T10:00:00Z");
            ls_save_service_note(dev->ls, note);
            ls_free_service_note(note);
        }
    }
    http_server_t *server = http_server_create(dev, 0);
    if (server == NULL || http_server_start(server) != 0) {
        fprintf(stderr, "notes: could not start the REST server\n");
        http_server_free(server);
        return;
    }
    // Writing 5 to clear_refs resets the peak to the present size.
    FILE *clear = fopen("/proc/self/clear_refs", "w");
    if (clear != NULL) {
        fputs("5", clear);
        fclose(clear);
    }
    const long before = status_kb("VmRSS");
    Figures figures;
    {
        QuietStderr quiet;
        figures = run_clients(http_server_port(server), kNoteReaders, "/service-notes", 0);
    }
    const long peak = status_kb("VmHWM");
    printf(
        "\nnotes: %d of %zu kB, %d parallel GET /service-notes: resident %ld kB before, "
        "peak %ld kB (%.1f MB per answer of %.1f MB), %.0f ms p50, %ld failed\n",
        kNotes, kNoteBytes / 1000, kNoteReaders, before, peak,
        (double)(peak - before) / 1024.0 / kNoteReaders, (double)kNotes * (double)kNoteBytes / 1e6,
        figures.p50_ms, figures.failures);
    http_server_free(server);
}

}  // namespace

// A real device over the simulated controller of a profile (slave 28),
// made by device_try_create, loaded once and compared; 1 on failure.
// With notes, it also measures the memory of GET "/service-notes".
static int family_device(const char *label, std::vector<std::string> sim_args, const char *dir,
                         bool notes = false) {
    kestsim::SimProcess sim(sim_args);
    bic_t *bic = NULL;
    local_store_t *ls = NULL;
    device_t *dev = NULL;
    const std::string db = std::string(dir) + "/" + label + ".db";
    {
        QuietStderr quiet;
        if (bic_init(sim.tty().c_str(), 28, 115200, 'N', 8, 1, 500, &bic) == BIC_OK &&
            ls_create(db.c_str(), &ls) == LS_OK) {
            dev = device_try_create(bic, ls);
        }
        volatile sig_atomic_t stop = 0;
        if (dev != NULL && device_load_parameters(dev, true, &stop) != DEVICE_OK) {
            device_free(dev);
            dev = NULL;
        }
    }
    int result = 0;
    if (dev == NULL) {
        fprintf(stderr, "could not make and load the %s device\n", label);
        result = 1;
    } else {
        compare(label, dev);
        if (notes) notes_memory(dev);
    }
    device_free(dev);
    bic_close(bic);
    ls_close(&ls);
    return result;
}

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "--client") == 0) {
        return client_main(atoi(argv[2]), argv[3], atoi(argv[4]), atof(argv[5]));
    }
    char pattern[] = "/tmp/rest-bench-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (dir == NULL) {
        perror("mkdtemp");
        return 1;
    }
    // The device layer records clock settings here instead of setting the
    // machine's clock.
    const std::string clock_record = std::string(dir) + "/clock-record.log";
    setenv("KEST_CLOCK_RECORD", clock_record.c_str(), 0);
    logger_init("rest-bench", LOG_ERR);

    int result = 0;
    result |= family_device("qrz", {"--profile", "qrz"}, dir, true);
    result |= family_device("95x model 2", {"--profile", "95x", "--model", "2"}, dir);
    result |= family_device("939 model 1", {"--profile", "939", "--model", "1"}, dir);
    result |= family_device("939 model 10", {"--profile", "939", "--model", "10"}, dir);
    result |= family_device("938 model 1", {"--profile", "938", "--model", "1"}, dir);
    device_t *synthetic = synthetic_device(kSyntheticParams);
    if (synthetic == NULL) {
        fprintf(stderr, "could not make the synthetic device\n");
        result = 1;
    } else {
        compare("synthetic", synthetic);
    }
    free_synthetic_device(synthetic);
    if (clients_failed) result = 1;
    std::string command = std::string("rm -rf ") + dir;
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    return result;
}

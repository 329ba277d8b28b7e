/*
 * main.cpp - kest-parameter-server: start-up, the update loop on the main
 * thread and the orderly stop.
 *
 *   starting --(device found, first load done, unfinished writes of the
 *              last process finished or ended)--> running
 *   running  --(stop flag: SIGINT, SIGTERM or seven failed reads)--> stopping -> status 0
 *   any      --(device error other than 4, HTTP server not started)--> stopping -> status 1
 *
 * The signal handler only records the signal and sets the stop flag; the
 * main thread logs it when it next looks at the flag. Everything that runs
 * beside the main loop (HTTP server and its connection threads, timers, the
 * link's worker) is stopped and awaited before the device, the link and the
 * store are released, whichever way the program ends.
 */
#include <errno.h>
#include <kestutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <syslog.h>

#include "bic.h"
#include "db_location.h"
#include "device.h"
#include "device_lifecycle.h"
#include "device_time.h"
#include "events.h"
#include "http_server.h"
#include "kest_niceness.h"
#include "local_store.h"
#include "options.h"
#include "serial_search.h"
#include "service_mode.h"
#include "snapshots.h"

#ifndef KEST_GIT_COMMIT
#define KEST_GIT_COMMIT "unknown"
#endif

extern "C" void sigint_handler(int signo);
extern "C" void handle_dev_error(device_error_t code, device_t *dev);

namespace {

const char kProgramName[] = "kest-parameter-server";
const char kBanner[] = "Kestova Parameter Server v2.127";
const int kProcessPriority = KEST_PROCESS_NICENESS;
const char kModbusLogParam[] = "_modbus_log_output";
const char kHttpTimeoutSetting[] = "KEST_HTTP_TIMEOUT_S";

/* The stop flag (set by the handler and by the device layer's range reader,
 * never cleared) and the signal that set it, if any. */
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_signal = 0;
/* The stop as the REST handlers see it (they run on other threads, so it is
 * written and read atomically): set by the signal handler, and by the main
 * thread once the loop has ended for any other reason. */
int g_http_stop = 0;

/* What the program holds open; released in reverse order by release_all. */
struct Program {
    local_store_t *ls = nullptr;
    bic_t *bic = nullptr;
    device_t *dev = nullptr;
    http_server_t *http = nullptr;
    bool signal_reported = false;
};
Program g_program;

/* Logs the signal behind the stop flag once, from the main thread. */
void report_signal() {
    int signo = g_signal;
    if (signo == 0 || g_program.signal_reported) return;
    g_program.signal_reported = true;
    log_message(LOG_ALERT, "Received %s", signo == SIGTERM ? "SIGTERM" : "SIGINT");
}

/* The orderly stop's steps, shared by every way out once the store is open:
 * HTTP server first (so no request starts a timer any more), then service
 * mode and the family's commissioning ended on the controller, then every
 * timer and its thread, then the device, the link and the store. */
void release_all() {
    Program &p = g_program;
    __atomic_store_n(&g_http_stop, 1, __ATOMIC_RELEASE);
    if (p.http != nullptr) {
        log_message(LOG_INFO, "Stopping HTTP server");
        http_server_stop(p.http);
        http_server_free(p.http);
        p.http = nullptr;
    }
    if (p.dev != nullptr) {
        /* Ended as their stop commands end them, so that the intents are
         * cleared and only a crash leaves one for the next start. */
        service_mode_end(p.dev);
        if (p.dev->shutdown != nullptr) p.dev->shutdown(p.dev);
        device_stop_event_stores(p.dev);
        device_stop_snapshot_threads(p.dev);
        device_stop_time_backup_thread(p.dev);
        device_free(p.dev);
        p.dev = nullptr;
    }
    bic_close(p.bic);
    p.bic = nullptr;
    ls_close(&p.ls);
}

[[noreturn]] void end_program(int status) {
    release_all();
    if (status == 0) log_message(LOG_INFO, "Exited successfully");
    exit(status);
}

void install_signal_handlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = sigint_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    /* A supervisor's stop: SIGTERM stops in order exactly as SIGINT does. */
    sigaction(SIGTERM, &action, nullptr);
}

void set_process_priority() {
    adjust_oom_score_adj();
    if (setpriority(PRIO_PROCESS, 0, kProcessPriority) != 0)
        log_message(LOG_WARNING, "%s: Could not set process priority to %d: %s", "main",
                    kProcessPriority, strerror(errno));
}

/* -v, or the stored flag when -v was not given. */
bool raw_logging_wanted(const ps_options_t &options, local_store_t *ls) {
    if (options.verbose) return true;
    bool stored = false;
    if (ls_read_bool(ls, kModbusLogParam, &stored) == LS_OK && stored) {
        log_message(LOG_INFO, "Raw Modbus logging enabled due to stored value in parameter '%s'",
                    kModbusLogParam);
        return true;
    }
    return false;
}

/* Seconds of the HTTP connection time-out: KEST_HTTP_TIMEOUT_S when it holds
 * a whole number, else the server's default. */
unsigned http_timeout_setting() {
    const char *text = getenv(kHttpTimeoutSetting);
    if (text == nullptr || *text == '\0') return HTTP_CONNECTION_TIMEOUT_S;
    char *end = nullptr;
    errno = 0;
    unsigned long seconds = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds > 86400) {
        log_message(LOG_WARNING, "%s: Ignoring %s='%s'", "main", kHttpTimeoutSetting, text);
        return HTTP_CONNECTION_TIMEOUT_S;
    }
    return (unsigned)seconds;
}

/* The threads and timers that run beside the update loop. */
void start_services(int port) {
    device_t *dev = g_program.dev;
    log_message(LOG_INFO, "Synchronizing clocks");
    handle_dev_error(device_sync_time(dev), dev);
    log_message(LOG_INFO, "Starting time backup thread");
    handle_dev_error(device_start_time_backup_thread(dev), dev);

    log_message(LOG_INFO, "Starting HTTP server");
    g_program.http = http_server_create(dev, port);
    if (g_program.http == nullptr) {
        log_message(LOG_ERR, "%s: Could not create HTTP server for port %d", "main", port);
        end_program(1);
    }
    /* Handlers see the stop flag, so that a stop submits no further work. */
    http_server_set_stop_flag(g_program.http, &g_http_stop);
    http_server_set_connection_timeout(g_program.http, http_timeout_setting());
    int err = http_server_start(g_program.http);
    if (err != 0) {
        log_message(LOG_ERR, "%s: Could not start HTTP server on port %d: %s", "main", port,
                    strerror(err));
        /* Never started, so the stop below has no server to stop. */
        http_server_free(g_program.http);
        g_program.http = nullptr;
        end_program(1);
    }

    log_message(LOG_INFO, "Starting snapshot timer threads");
    handle_dev_error(device_start_snapshot_threads(dev), dev);
}

void update_loop() {
    device_t *dev = g_program.dev;
    while (!g_stop) {
        handle_dev_error(device_load_parameters(dev, false, &g_stop), dev);
        if (g_stop) break;
        if (dev->events_pending) {
            device_error_t err = device_check_for_events(dev);
            if (err != DEVICE_OK && err != DEVICE_ERR_INVALID_ARG)
                log_message(LOG_WARNING, "%s: Event check encountered error %d", "main", (int)err);
            dev->events_pending = false;
        }
    }
    report_signal();
}

}  // namespace

extern "C" void sigint_handler(int signo) {
    const int saved_errno = errno;
    g_signal = signo;
    g_stop = 1;
    __atomic_store_n(&g_http_stop, 1, __ATOMIC_RELEASE);
    errno = saved_errno;
}

extern "C" void handle_dev_error(device_error_t code, device_t *dev) {
    switch (code) {
        case DEVICE_OK:
            return;
        case DEVICE_ERR_BIC:
            log_message(LOG_ERR, "%s: BIC error encountered", "handle_dev_error");
            return;
        case DEVICE_ERR_LOCAL_STORE:
            log_message(LOG_ERR, "Local store error: %s\n",
                        dev != nullptr ? ls_get_error_string(dev->ls) : "unknown");
            break;
        case DEVICE_ERR_PARAM:
            log_message(
                LOG_ERR, "Parameter error: %s\n",
                dev != nullptr ? param_error_string(device_get_param_error(dev)) : "unknown");
            break;
        default:
            log_message(LOG_ERR, "Device error: %d\n", (int)code);
            break;
    }
    end_program(1);
}

int main(int argc, char **argv) {
    logger_init(kProgramName, LOG_DEBUG);
    log_message(LOG_INFO, "%s (%s)", kBanner, KEST_GIT_COMMIT);
    install_signal_handlers();
    set_process_priority();

    ps_options_t options;
    switch (load_options(argc, argv, &options, stdout)) {
        case OPTIONS_RUN:
            break;
        case OPTIONS_EXIT_SUCCESS:
            return 0;
        case OPTIONS_EXIT_FAILURE:
            return 1;
    }

    log_message(LOG_INFO, "Initializing local_store database");
    if (init_local_store(options.database_path, &g_program.ls) != LS_OK) end_program(1);

    log_message(LOG_INFO, "Creating BIC modbus connection");
    bool raw_logging = raw_logging_wanted(options, g_program.ls);
    g_program.dev = serial_find_device(options.bic_path, raw_logging, g_program.ls, &g_program.bic);
    if (g_program.dev == nullptr) {
        log_message(LOG_ERR, "Could not find a BIC device... exiting");
        end_program(1);
    }

    device_t *dev = g_program.dev;
    log_message(LOG_INFO, "Device identified as %s - %s", dev->device_family,
                device_model_name(dev));
    log_message(LOG_INFO, "Performing initial parameter load");
    handle_dev_error(device_load_parameters(dev, true, &g_stop), dev);

    if (!g_stop) {
        /* What the last process left half done, before any REST write. */
        device_error_t resumed = device_resume_writes(dev);
        if (resumed != DEVICE_OK)
            log_message(LOG_ERR, "%s: Could not resume unfinished writes: %d", "main",
                        (int)resumed);
        start_services(options.tcp_port);
    }
    log_message(LOG_INFO, "Starting parameter update loop");
    update_loop();
    end_program(0);
}

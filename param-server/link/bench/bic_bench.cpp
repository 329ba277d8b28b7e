/*
 * bic_bench.cpp - bic-bench: throughput of the controller link against the
 * simulated controller, compared with plain libmodbus calls on the same pty,
 * and time per transaction on a paced line against the wire time of its
 * bytes. Prints figures; it is not a test.
 *
 * Unpaced: 16-register range loads and single writes through the link
 * (queue, worker, cache, hook layer) against the same through
 * modbus_read_registers()/modbus_write_register() on a context of its own,
 * in alternating bursts; and the hook layer alone against libmodbus. Both
 * sides log alike: the link logs one debug line per single write, so the
 * plain write loop logs the same line through log_message(); a second write
 * run mutes the system log on both sides. The logger is set up as the
 * parameter server sets it up (every priority reaches the system log).
 * Paced: the simulator holds each answer for the wire time of the request and
 * answer bytes plus the 3.5-character silences; the link's time per
 * transaction is printed beside that wire time on the parameter server's
 * line settings 9600 8N2 and 115200 8E1 and on 38400 8N1. Bits per
 * character count the start, data, parity and stop bits (11 for 8N2 and
 * 8E1, 10 for 8N1), in the wire time and in the simulator's pacing.
 *
 * Beside each rate the process's CPU time per transaction is printed, and
 * the link's rate and CPU time as shares of the plain loop's (aims: at
 * least 0.9 of the rate, at most 2 times the CPU).
 *
 * Log lines of the link go to standard error; it is sent to /dev/null while
 * measuring, as a daemon's would be.
 */
#include <fcntl.h>
#include <kestutil.h>
#include <stdio.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bic.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t kRangeRegisters = 16;
constexpr int kRounds = 20;
constexpr double kBurstSeconds = 0.1;

using kest_test::QuietStderr;

double process_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Rate {
    long transactions = 0;
    long failures = 0;
    double seconds = 0;
    double cpu_seconds = 0;  // of this process (caller and worker)
    double cpu_us_each() const { return transactions > 0 ? 1e6 * cpu_seconds / transactions : 0; }
    double per_second() const { return seconds > 0 ? transactions / seconds : 0; }
    double ms_each() const { return transactions > 0 ? 1000 * seconds / transactions : 0; }
};

// Runs op for about `seconds` (or exactly `count` times when count > 0).
Rate measure(const std::function<bool(long)> &op, double seconds, long count = 0) {
    QuietStderr quiet;
    Rate rate;
    double cpu0 = process_cpu_seconds();
    auto t0 = clock_type::now();
    for (long i = 0;; i++) {
        double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
        if (count > 0 ? i >= count : elapsed >= seconds) {
            rate.seconds = elapsed;
            rate.cpu_seconds = process_cpu_seconds() - cpu0;
            break;
        }
        if (!op(i)) rate.failures++;
        rate.transactions++;
    }
    return rate;
}

struct Line {
    int baud;
    char parity;
    int stop_bits;
    int bits() const { return 1 + 8 + (parity == 'N' ? 0 : 1) + stop_bits; }
    std::string text() const { return "8" + std::string(1, parity) + std::to_string(stop_bits); }
};

bic_t *open_link(const std::string &tty, const Line &line) {
    bic_t *bic = nullptr;
    if (bic_init(tty.c_str(), 1, line.baud, line.parity, 8, line.stop_bits, 1000, &bic) != BIC_OK) {
        fprintf(stderr, "bic-bench: cannot open link on %s: %s\n", tty.c_str(),
                bic_last_init_error_string());
        return nullptr;
    }
    return bic;
}

modbus_t *open_plain(const std::string &tty, int baud) {
    modbus_t *ctx = modbus_new_rtu(tty.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) < 0 || modbus_set_slave(ctx, 1) < 0 ||
        modbus_set_response_timeout(ctx, 1, 0) < 0) {
        fprintf(stderr, "bic-bench: cannot open plain context on %s: %s\n", tty.c_str(),
                modbus_strerror(errno));
        if (ctx != nullptr) modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Wire time of one transaction: both frames' bits plus a 3.5-character
// silence after each (Modbus over serial line, 2.5.1.1).
double wire_ms(int request_bytes, int answer_bytes, int baud, int bits) {
    double chars = request_bytes + answer_bytes + 2 * 3.5;
    return 1000.0 * chars * bits / baud;
}

// Alternates short bursts of the two sides so that load changes on the
// machine hit both alike; returns both totals and the median burst ratio.
struct Comparison {
    Rate link, plain;
    double median_ratio = 0;
};

Comparison compare(const std::function<bool(long)> &link_op,
                   const std::function<bool(long)> &plain_op) {
    Comparison out;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; round++) {
        Rate l = measure(link_op, kBurstSeconds);
        Rate p = measure(plain_op, kBurstSeconds);
        for (auto [total, burst] : {std::pair<Rate *, Rate *>{&out.link, &l}, {&out.plain, &p}}) {
            total->transactions += burst->transactions;
            total->failures += burst->failures;
            total->seconds += burst->seconds;
            total->cpu_seconds += burst->cpu_seconds;
        }
        if (p.per_second() > 0) ratios.push_back(l.per_second() / p.per_second());
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) out.median_ratio = ratios[ratios.size() / 2];
    return out;
}

void print_comparison(const char *what, const Comparison &c) {
    printf(
        "  %-26s link %7.0f/s  libmodbus %7.0f/s  rate ratio %.3f (median of bursts %.3f)  "
        "cpu %3.0f/%3.0f us each, ratio %.2f  failures %ld/%ld\n",
        what, c.link.per_second(), c.plain.per_second(),
        c.plain.per_second() > 0 ? c.link.per_second() / c.plain.per_second() : 0.0, c.median_ratio,
        c.link.cpu_us_each(), c.plain.cpu_us_each(),
        c.plain.cpu_us_each() > 0 ? c.link.cpu_us_each() / c.plain.cpu_us_each() : 0.0,
        c.link.failures, c.plain.failures);
}

int unpaced() {
    logger_init("bic-bench", LOG_DEBUG);
    kestsim::SimProcess sim;
    printf("unpaced (pty, simulator answers at once; %d alternating bursts of %.0f ms per side):\n",
           kRounds, kBurstSeconds * 1000);
    bic_t *bic = open_link(sim.tty(), Line{115200, 'N', 1});
    if (bic == nullptr) return 1;
    modbus_t *ctx = open_plain(sim.tty(), 115200);
    if (ctx == nullptr) {
        bic_close(bic);
        return 1;
    }
    uint16_t words[kRangeRegisters];
    Comparison read = compare(
        [&](long) {
            return bic_load_range_priority(bic, 0, kRangeRegisters - 1, BIC_PRIORITY_LOW) == BIC_OK;
        },
        [&](long) {
            return modbus_read_registers(ctx, 0, kRangeRegisters, words) ==
                   static_cast<int>(kRangeRegisters);
        });
    // The plain loop logs the line the link logs for every single write.
    auto plain_write = [&](long i) {
        log_message(LOG_DEBUG, "%s: Writing address 0x%04X (%d) with value 0x%04X (%d)",
                    "bic_write_register_priority", 0x100, 0x100, static_cast<int>(i & 0xFFFF),
                    static_cast<int>(i & 0xFFFF));
        return modbus_write_register(ctx, 0x100, static_cast<uint16_t>(i)) == 1;
    };
    auto link_write = [&](long i) {
        return bic_write_register_normal(bic, 0x100, static_cast<uint16_t>(i)) == BIC_OK;
    };
    Comparison write = compare(link_write, plain_write);
    kest_set_syslog_sink([](int, const char *, void *) {}, nullptr);
    Comparison write_muted = compare(link_write, plain_write);
    kest_set_syslog_sink(nullptr, nullptr);
    Comparison hooks = compare(
        [&](long) {
            return kest_modbus_read_registers(ctx, 0, kRangeRegisters, words) ==
                   static_cast<int>(kRangeRegisters);
        },
        [&](long) {
            return modbus_read_registers(ctx, 0, kRangeRegisters, words) ==
                   static_cast<int>(kRangeRegisters);
        });
    bic_close(bic);
    modbus_close(ctx);
    modbus_free(ctx);

    print_comparison("read 16 registers (fc 3)", read);
    print_comparison("write 1 register (fc 6)", write);
    print_comparison("write, system log muted", write_muted);
    print_comparison("hook layer alone, fc 3", hooks);
    return 0;
}

int paced(const Line &line, long count) {
    const int baud = line.baud;
    const int bits = line.bits();
    // A pty keeps no parity flag, so the simulator is told the line.
    kestsim::SimProcess sim({"--pace-baud", std::to_string(baud), "--bits", line.text()});
    bic_t *bic = open_link(sim.tty(), line);
    if (bic == nullptr) return 1;
    Rate read = measure(
        [&](long) {
            return bic_load_range_priority(bic, 0, kRangeRegisters - 1, BIC_PRIORITY_LOW) == BIC_OK;
        },
        0, count);
    Rate write = measure(
        [&](long i) {
            return bic_write_register_normal(bic, 0x100, static_cast<uint16_t>(i)) == BIC_OK;
        },
        0, count);
    bic_close(bic);
    printf("paced at %d baud %s, %d bits per character:\n", baud, line.text().c_str(), bits);
    printf(
        "  %-28s %7.2f ms each, wire %7.2f ms, overhead %+6.2f ms, cpu %4.0f us each  (failures "
        "%ld/%ld)\n",
        "read 16 registers (fc 3)", read.ms_each(), wire_ms(8, 5 + 2 * kRangeRegisters, baud, bits),
        read.ms_each() - wire_ms(8, 5 + 2 * kRangeRegisters, baud, bits), read.cpu_us_each(),
        read.failures, read.transactions);
    printf(
        "  %-28s %7.2f ms each, wire %7.2f ms, overhead %+6.2f ms, cpu %4.0f us each  (failures "
        "%ld/%ld)\n",
        "write 1 register (fc 6)", write.ms_each(), wire_ms(8, 8, baud, bits),
        write.ms_each() - wire_ms(8, 8, baud, bits), write.cpu_us_each(), write.failures,
        write.transactions);
    return 0;
}

}  // namespace

int main() {
    try {
        int status = unpaced();
        if (status == 0) status = paced(Line{9600, 'N', 2}, 20);
        if (status == 0) status = paced(Line{38400, 'N', 1}, 60);
        if (status == 0) status = paced(Line{115200, 'E', 1}, 100);
        return status;
    } catch (const std::exception &e) {
        fprintf(stderr, "bic-bench: %s\n", e.what());
        return 1;
    }
}

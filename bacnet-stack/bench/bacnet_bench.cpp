// bacnet-bench: decodes and encodes per second of five service codecs of
// the stack (ReadProperty request, 20-reference ReadPropertyMultiple
// request, REAL WriteProperty, unconfirmed COV notification, 10-element
// ReadPropertyMultiple-ACK) and, in the same run and on the same octets,
// those of @bacnet-js/client's service codecs (tools/bacnet-peer/
// baseline.js, started with node), with their ratio.  A program that
// prints figures, not a test.
//   usage: bacnet-bench [seconds per measurement]   (default 1)
// With the shared library built it also prints the served ReadProperty
// figure (bench/served_bench.cpp).  BACNET_BENCH_BASELINE names
// baseline.js; BACNET_JS_MODULES the node_modules folder holding
// @bacnet-js/client (npm ci in tools/bacnet-peer/, which tools/deps.sh runs,
// puts it beside the script).  Without node or the module, or when the
// baseline does not end within its bound, the bench exits 1 with the reason.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link_bench.h"
#include "piped_child.h"
#ifdef DVKBACNET_BENCH_SERVED
#include "served_bench.h"
#endif
#include "services/services.h"

using namespace DVKBACnetAPI;

namespace {

struct Row {
    const char* name;
    std::string hex;
    std::function<std::unique_ptr<BACnetDataTypesBase>()> make;
};

std::vector<unsigned char> Octets(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Calls fn in batches until `seconds` have passed; calls per second.
double Rate(double seconds, const std::function<void()>& fn) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    unsigned long count = 0;
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 256; ++i) fn();
        count += 256;
        now = Clock::now();
    }
    return count / std::chrono::duration<double>(now - start).count();
}

template <typename T>
std::unique_ptr<BACnetDataTypesBase> Make() {
    return std::make_unique<T>();
}

std::vector<Row> Rows() {
    std::string refs;
    for (int i = 0; i < 20; ++i) {
        char part[8];
        snprintf(part, sizeof part, "09%02X", 0x40 + i);
        refs += part;
    }
    std::string elements;
    for (int i = 0; i < 10; ++i) {
        char part[32];
        snprintf(part, sizeof part, "29%02X4E44429100004F", 0x40 + i);
        elements += part;
    }
    return {
        {"read-property", "0C000000011955", Make<BACnetReadPropertyRequest>},
        {"rpm-20", "0C000000011E" + refs + "1F", Make<BACnetReadPropertyMultipleRequest>},
        {"write-property-real", "0C0080000119553E44429100003F4908",
         Make<BACnetWritePropertyRequest>},
        {"unconfirmed-cov", "09011C020000052C0000000139004E09552E44429100002F096F2E8204002F4F",
         Make<BACnetUnconfirmedCOVNotificationRequest>},
        {"rpm-ack-10", "0C000000011E" + elements + "1F", Make<BACnetReadPropertyConditionalAck>},
    };
}

struct Baseline {
    double decodes = 0;
    double encodes = 0;
    bool same = false;
};

double Field(const std::string& line, const char* key) {
    const size_t at = line.find(std::string("\"") + key + "\":");
    return at == std::string::npos ? 0 : atof(line.c_str() + at + strlen(key) + 3);
}

std::string BaselineScript() {
    const char* script = getenv("BACNET_BENCH_BASELINE");
    return script ? script : DVKBACNET_BENCH_BASELINE;
}

// The line of node's output that says what went wrong (its first line when
// none names an error).
std::string ErrorLine(const std::string& output) {
    size_t at = output.find("Error");
    at = at == std::string::npos ? 0 : output.rfind('\n', at) + 1;
    return output.substr(at, output.find('\n', at) - at);
}

// Whether node loads @bacnet-js/client from the folder the baselines use;
// else why not.
bool BaselinePresent(std::string* why) {
    const char* env = getenv("BACNET_JS_MODULES");
    const std::string script = BaselineScript();
    const std::string module =
        (env ? std::string(env) : script.substr(0, script.rfind('/') + 1) + "node_modules") +
        "/@bacnet-js/client";
    kest_test::PipedChildOptions options;
    options.merge_stderr = true;
    kest_test::PipedChild node({"node", "-e", "require(process.argv[1])", module}, options);
    std::string output;
    const bool ended = node.read_to_end(&output, kest_test::deadline_in(60));
    const int code = node.finish(5);
    if (ended && code == 0) return true;
    *why = !ended        ? "node did not answer within 60 s"
           : code == 127 ? "node is not on PATH"
                         : "node cannot load " + module + ": " + ErrorLine(output);
    return false;
}

// Runs the npm library's codecs on the same rows into *out; false, with the
// reason, when node fails, prints no row or outlives its bound.
bool RunBaseline(const std::vector<Row>& rows, double seconds, std::map<std::string, Baseline>* out,
                 std::string* why) {
    char input[] = "/tmp/bacnet_bench_XXXXXX";
    const int fd = mkstemp(input);
    if (fd < 0) {
        *why = "no temporary file for its input";
        return false;
    }
    FILE* f = fdopen(fd, "w");
    fprintf(f, "{\"seconds\": %g, \"rows\": [", seconds);
    for (size_t i = 0; i < rows.size(); ++i)
        fprintf(f, "%s{\"name\": \"%s\", \"hex\": \"%s\"}", i ? ", " : "", rows[i].name,
                rows[i].hex.c_str());
    fprintf(f, "]}\n");
    fclose(f);
    kest_test::PipedChildOptions options;
    options.input_file = input;
    options.merge_stderr = true;
    kest_test::PipedChild node({"node", BaselineScript()}, options);
    // Two measurements of `seconds` per row, with room for a busy machine.
    const double bound = 4 * seconds * static_cast<double>(rows.size()) + 60;
    const kest_test::Deadline deadline = kest_test::deadline_in(bound);
    std::string line, other;
    kest_test::PipedChild::Got got;
    while ((got = node.read_line(&line, deadline)) == kest_test::PipedChild::Got::line) {
        const size_t at = line.find("\"name\":\"");
        if (at == std::string::npos) {
            other += line + "\n";
            continue;
        }
        const std::string name = line.substr(at + 8, line.find('"', at + 8) - at - 8);
        (*out)[name] = {Field(line, "decodes"), Field(line, "encodes"),
                        line.find("\"same\":true") != std::string::npos};
    }
    const int code = node.finish(5);
    remove(input);
    if (got == kest_test::PipedChild::Got::timeout) {
        char text[96];
        snprintf(text, sizeof text, "no end within %.0f s; killed", bound);
        *why = text;
        return false;
    }
    if (code != 0 || out->empty()) {
        *why = "exit code " + std::to_string(code) + ": " + ErrorLine(other);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    std::string why;
    if (!BaselinePresent(&why)) {
        fprintf(stderr,
                "bacnet-bench: the npm baseline needs node and @bacnet-js/client (tools/deps.sh "
                "runs npm ci in tools/bacnet-peer): %s\n",
                why.c_str());
        return 1;
    }
    const std::vector<Row> rows = Rows();
    printf("%-20s %14s %14s %14s %14s %8s %8s\n", "row", "decodes/s", "encodes/s", "npm dec/s",
           "npm enc/s", "dec x", "enc x");
    std::vector<std::pair<double, double>> ours;
    for (const Row& row : rows) {
        const std::vector<unsigned char> octets = Octets(row.hex);
        std::unique_ptr<BACnetDataTypesBase> object = row.make();
        const unsigned short n = static_cast<unsigned short>(octets.size());
        if (object->Decode(octets.data(), n) != n || !object->isValid()) {
            fprintf(stderr, "bacnet-bench: %s does not decode\n", row.name);
            return 1;
        }
        unsigned char buffer[1476];
        const unsigned short written = object->Encode(buffer, sizeof buffer);
        if (written != n || std::vector<unsigned char>(buffer, buffer + written) != octets) {
            fprintf(stderr, "bacnet-bench: %s does not encode to its octets\n", row.name);
            return 1;
        }
        std::unique_ptr<BACnetDataTypesBase> scratch = row.make();
        const double decodes = Rate(seconds, [&] { scratch->Decode(octets.data(), n); });
        const double encodes = Rate(seconds, [&] { object->Encode(buffer, sizeof buffer); });
        ours.emplace_back(decodes, encodes);
    }
    std::map<std::string, Baseline> npm;
    if (!RunBaseline(rows, seconds, &npm, &why)) {
        fprintf(stderr, "bacnet-bench: %s: %s\n", BaselineScript().c_str(), why.c_str());
        return 1;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto it = npm.find(rows[i].name);
        if (it == npm.end()) {
            printf("%-20s %14.0f %14.0f %14s %14s %8s %8s\n", rows[i].name, ours[i].first,
                   ours[i].second, "n/a", "n/a", "-", "-");
            continue;
        }
        const Baseline& b = it->second;
        printf("%-20s %14.0f %14.0f %14.0f %14.0f %8.2f %8.2f%s\n", rows[i].name, ours[i].first,
               ours[i].second, b.decodes, b.encodes, b.decodes > 0 ? ours[i].first / b.decodes : 0,
               b.encodes > 0 ? ours[i].second / b.encodes : 0,
               b.same ? "" : "  (npm encoding differs from the input)");
    }

    std::vector<Row> datagrams;
    for (const bench::DatagramRow& row : bench::DatagramRows())
        datagrams.push_back({row.name, row.hex, nullptr});
    std::map<std::string, Baseline> npmRows;
    if (!RunBaseline(datagrams, seconds, &npmRows, &why)) {
        fprintf(stderr, "bacnet-bench: %s: %s\n", BaselineScript().c_str(), why.c_str());
        return 1;
    }
    bench::NpmRates npmDatagrams;
    for (const auto& entry : npmRows)
        npmDatagrams[entry.first] = {entry.second.decodes, entry.second.encodes};
    int result = bench::RunDatagramBench(seconds, Rate, npmDatagrams);
#ifdef DVKBACNET_BENCH_SERVED
    if (bench::RunServedBench(seconds) != 0) result = 1;
#endif
    return result;
}

// Served ReadProperty: starts two test hosts on free loopback ports with
// the shared library (one device; two devices, 1234 and 0, behind network
// 5), runs tools/bacnet-peer/served_baseline.js (one @bacnet-js/client
// client, 4 requests outstanding, taking turns between the one-device host,
// the two-device host read through DNET 5 / DADR 04 D2, and an npm device)
// and prints the rates and their ratios.  Each host's output is drained by
// a thread of its own so that it never blocks.  Every wait on a child is
// bounded: a host that does not report ready, or a script that does not
// end, is killed and the figure fails with the reason.
// DVKBACNET_BENCH_HOST, DVKBACNET_BENCH_LIBRARY and DVKBACNET_BENCH_SERVED
// name the host, the library and the script.
#include "served_bench.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "piped_child.h"

namespace bench {

namespace {

const double kReadySeconds = 60;  // from a host's start to its "ready" line
const double kStopSeconds = 10;   // from closing a host's input to its exit

double Field(const std::string& line, const std::string& name) {
    const size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : atof(line.c_str() + at + name.size() + 3);
}

// One test host child: its port once ready, its output drained.
class BenchHost {
  public:
    explicit BenchHost(const std::vector<std::string>& options) {
        std::vector<std::string> args{DVKBACNET_BENCH_HOST, "-q", "-p", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(DVKBACNET_BENCH_LIBRARY);
        kest_test::PipedChildOptions piped;
        piped.input_pipe = true;  // the host ends when its input closes
        child_.reset(new kest_test::PipedChild(args, piped));
        const kest_test::Deadline deadline = kest_test::deadline_in(kReadySeconds);
        std::string line;
        bool ready = false;
        while (!ready && child_->read_line(&line, deadline) == kest_test::PipedChild::Got::line) {
            if (line.compare(0, 5, "port ") == 0) port_ = line.substr(5, line.find('\r') - 5);
            ready = line.compare(0, 5, "ready") == 0;
        }
        if (!ready) {
            fprintf(stderr, "bacnet-bench: the test host (%s) did not report ready within %.0f s\n",
                    args.back().c_str(), kReadySeconds);
            port_.clear();
            return;
        }
        // Drained until the host's output closes, which finish() brings about.
        kest_test::PipedChild* child = child_.get();
        drain_ = std::thread([child] { child->read_to_end(nullptr, kest_test::deadline_in(1e6)); });
    }

    ~BenchHost() {
        child_->finish(kStopSeconds);
        if (drain_.joinable()) drain_.join();
    }

    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    const std::string& Port() const { return port_; }

  private:
    std::unique_ptr<kest_test::PipedChild> child_;
    std::thread drain_;
    std::string port_;
};

}  // namespace

int RunServedBench(double seconds) {
    BenchHost single({});
    BenchHost routed({"-n", "5", "-d", "1234", "-d", "0"});
    if (single.Port().empty() || routed.Port().empty()) return 1;
    kest_test::PipedChildOptions piped;
    piped.merge_stderr = true;
    kest_test::PipedChild node({"node", DVKBACNET_BENCH_SERVED, single.Port(),
                                std::to_string(seconds), "3", routed.Port()},
                               piped);
    // Eleven turns of `seconds` (two warm-ups, three rounds of three), with
    // room for a busy machine.
    const double bound = 22 * seconds + 60;
    std::string answer;
    if (!node.read_to_end(&answer, kest_test::deadline_in(bound))) {
        node.finish(0);
        fprintf(stderr, "bacnet-bench: %s did not end within %.0f s; killed\n",
                DVKBACNET_BENCH_SERVED, bound);
        return 1;
    }
    node.finish(5);
    const double library = Field(answer, "library");
    const double twoDevices = Field(answer, "routed");
    const double npm = Field(answer, "npm");
    if (library <= 0 || npm <= 0 || twoDevices <= 0) {
        printf("\nserved ReadProperty not measured (needs node and @bacnet-js/client): %s\n",
               answer.c_str());
        return 1;
    }
    printf("\nserved ReadProperty, 4 outstanding, loopback (one @bacnet-js/client client)\n");
    printf("%-36s %12.0f reads/s\n", "test host via the library, 1 device", library);
    printf("%-36s %12.0f reads/s\n", "2 devices on network 5, DADR 04 D2", twoDevices);
    printf("%-36s %12.0f reads/s\n", "npm device", npm);
    printf("%-36s %12.2f\n", "ratio 2 devices / 1 device", twoDevices / library);
    printf("%-36s %12.2f\n", "ratio library / npm", library / npm);
    printf("%-36s %12.0f / %.0f / %.0f\n", "failed reads", Field(answer, "libraryFailures"),
           Field(answer, "routedFailures"), Field(answer, "npmFailures"));
    return 0;
}

}  // namespace bench

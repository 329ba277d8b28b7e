// Served ReadProperty: starts two test hosts on free loopback ports with
// the shared library (one device; two devices, 1234 and 0, behind network
// 5), runs tools/bacnet-peer/served_baseline.js (one @bacnet-js/client
// client, 4 requests outstanding, taking turns between the one-device host,
// the two-device host read through DNET 5 / DADR 04 D2, and an npm device)
// and prints the rates and their ratios.  Each host's output is drained by
// a thread of its own so that it never blocks.  DVKBACNET_BENCH_HOST,
// DVKBACNET_BENCH_LIBRARY and DVKBACNET_BENCH_SERVED name the host, the
// library and the script.
#include "served_bench.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

double Field(const std::string& line, const std::string& name) {
    const size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : atof(line.c_str() + at + name.size() + 3);
}

// One test host child: its port once ready, its output drained.
class BenchHost {
  public:
    explicit BenchHost(const std::vector<std::string>& options) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        std::vector<std::string> args{DVKBACNET_BENCH_HOST, "-q", "-p", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(DVKBACNET_BENCH_LIBRARY);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]);
            close(in[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        input_ = in[1];
        report_ = fdopen(out[0], "r");
        char line[512];
        while (fgets(line, sizeof line, report_) != nullptr) {
            const std::string l(line);
            if (l.compare(0, 5, "port ") == 0) port_ = l.substr(5, l.find_first_of("\r\n") - 5);
            if (l.compare(0, 5, "ready") == 0) break;
        }
        FILE* report = report_;
        drain_ = std::thread([report] {
            char chunk[4096];
            while (fread(chunk, 1, sizeof chunk, report) > 0) {
            }
        });
    }

    ~BenchHost() {
        if (input_ >= 0) close(input_);  // the host ends when its input closes
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (drain_.joinable()) drain_.join();
        if (report_ != nullptr) fclose(report_);
    }

    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    const std::string& Port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* report_ = nullptr;
    std::thread drain_;
    std::string port_;
};

}  // namespace

int RunServedBench(double seconds) {
    BenchHost single({});
    BenchHost routed({"-n", "5", "-d", "1234", "-d", "0"});
    if (single.Port().empty() || routed.Port().empty()) return 1;
    const std::string command = "node '" DVKBACNET_BENCH_SERVED "' " + single.Port() + " " +
                                std::to_string(seconds) + " 3 " + routed.Port() + " 2>&1";
    FILE* node = popen(command.c_str(), "r");
    std::string answer;
    char line[512];
    while (node != nullptr && fgets(line, sizeof line, node) != nullptr) answer += line;
    if (node != nullptr) pclose(node);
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

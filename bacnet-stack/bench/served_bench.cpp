// Served ReadProperty: starts the test host on a free loopback port with
// the shared library, runs tools/bacnet-bench/served_baseline.js (one
// @bacnet-js/client client, 4 requests outstanding, alternating between the
// host and an npm device) and prints both rates and their ratio.  The host's
// output is drained by a thread of its own so that it never blocks.
// DVKBACNET_BENCH_HOST, DVKBACNET_BENCH_LIBRARY and
// DVKBACNET_BENCH_SERVED name the host, the library and the script.
#include "served_bench.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

namespace {

double Field(const std::string& line, const std::string& name)
{
    const size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : atof(line.c_str() + at + name.size() + 3);
}

}  // namespace

int RunServedBench(double seconds)
{
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0)
        return 1;
    const pid_t host = fork();
    if (host == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        close(out[0]);
        close(in[1]);
        execl(DVKBACNET_BENCH_HOST, DVKBACNET_BENCH_HOST, "-q", "-p", "0", DVKBACNET_BENCH_LIBRARY,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    FILE* report = fdopen(out[0], "r");
    std::string port;
    char line[512];
    while (fgets(line, sizeof line, report) != nullptr) {
        const std::string l(line);
        if (l.compare(0, 5, "port ") == 0)
            port = l.substr(5, l.find_first_of("\r\n") - 5);
        if (l.compare(0, 5, "ready") == 0)
            break;
    }
    std::thread drain([report] {
        char chunk[4096];
        while (fread(chunk, 1, sizeof chunk, report) > 0) {
        }
    });
    int result = 1;
    if (!port.empty()) {
        const std::string command = "node '" DVKBACNET_BENCH_SERVED "' " + port + " " + std::to_string(seconds) +
                                    " 3 2>&1";
        FILE* node = popen(command.c_str(), "r");
        std::string answer;
        while (node != nullptr && fgets(line, sizeof line, node) != nullptr)
            answer += line;
        if (node != nullptr)
            pclose(node);
        const double library = Field(answer, "library");
        const double npm = Field(answer, "npm");
        if (library > 0 && npm > 0) {
            printf("\nserved ReadProperty, 4 outstanding, loopback (one @bacnet-js/client client)\n");
            printf("%-28s %12.0f reads/s\n", "test host via the library", library);
            printf("%-28s %12.0f reads/s\n", "npm device", npm);
            printf("%-28s %12.2f\n", "ratio library / npm", library / npm);
            printf("%-28s %12.0f / %.0f\n", "failed reads", Field(answer, "libraryFailures"),
                   Field(answer, "npmFailures"));
            result = 0;
        } else {
            printf("\nserved ReadProperty not measured (needs node and @bacnet-js/client): %s\n", answer.c_str());
        }
    }
    close(in[1]);  // the host ends when its input closes
    int status = 0;
    waitpid(host, &status, 0);
    drain.join();
    fclose(report);
    return result;
}

}  // namespace bench

/*
 * sorvel_test_support.h - helpers of the bridge's network tests: whether the
 * test process runs in a network namespace of its own (set by
 * netns_main.cpp; the bridge's address is fixed at 127.0.0.1:5050, so the
 * tests skip without one, or fail where the run must be complete:
 * test_needs.h), the lines a child printed with the time each
 * was first seen, the parameter server on the simulated Qrz controller, and
 * the texts the bridge posts and logs.
 */
#ifndef SORVEL_TEST_SUPPORT_H
#define SORVEL_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "http_standin.h"
#include "server_chain.h"
#include "sim_process.h"
#include "test_needs.h"

namespace sorvel_test {

// jsonify of the record the program posts.
extern const char kBody[];
extern const char kNotOk[];  // "return code not 200"

// Set once by main before any test runs.
bool in_private_network();
const std::string &private_network_problem();

#define SORVEL_NEEDS_PRIVATE_NETWORK()            \
    KEST_NEEDS(sorvel_test::in_private_network(), \
               "no network namespace of our own: " + sorvel_test::private_network_problem())

struct TimedLine {
    std::string text;
    Clock::time_point seen;
};

// The complete lines of a child's output file, each stamped when poll()
// first found it; waits poll every 10 ms.
class TimedOutput {
  public:
    explicit TimedOutput(const dvk_test::Child &child) : child_(child) {}
    const std::vector<TimedLine> &poll();
    // Polls until the condition holds on the lines; false when the bound passes.
    bool wait_for(const std::function<bool(const std::vector<TimedLine> &)> &condition,
                  double seconds);
    // Polls until count(text) reaches n.
    bool wait_for_count(const std::string &text, size_t n, double seconds);
    size_t count(const std::string &text) const;
    std::vector<std::string> texts() const;
    std::string all() const { return child_.Output(); }

  private:
    const dvk_test::Child &child_;
    size_t consumed_ = 0;
    std::vector<TimedLine> lines_;
};

// The parameter server on the simulated Qrz controller, its REST interface
// on 127.0.0.1:5050 of the test's namespace.
class QrzServer {
  public:
    QrzServer();
    const dvk_test::Child &server() const { return *server_; }

  private:
    dvk_test::TempDir dir_;
    kestsim::SimProcess sim_{{"--profile", "qrz"}};
    std::unique_ptr<dvk_test::Child> server_;
};

// The "value" member of GET /parameters/<name> as compact JSON text; ""
// when there is none.
std::string parameter_value(const dvk_test::ServerChain &chain, const std::string &name);

// HTTP status of POST body to 127.0.0.1:5050 path (curl), 0 when none came.
int post_status(const std::string &path, const std::string &body);

}  // namespace sorvel_test

#endif /* SORVEL_TEST_SUPPORT_H */

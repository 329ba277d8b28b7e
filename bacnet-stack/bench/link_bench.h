// bacnet-bench's datagram table: whole-datagram parses and builds per
// second beside @bacnet-js/client's, parse with the message XML beside
// parse alone, and the slowest frame against the MS/TP reply window.
#ifndef DVKBACNET_BENCH_LINK_BENCH_H
#define DVKBACNET_BENCH_LINK_BENCH_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct DatagramRow {
    const char* name;
    std::string hex;  // the datagram, upper-case hex without blanks
};

const std::vector<DatagramRow>& DatagramRows();

using RateFn = double (*)(double seconds, const std::function<void()>& fn);
// npm decodes and encodes per second by row name (empty: not run).
using NpmRates = std::map<std::string, std::pair<double, double>>;

// Prints the table; 1 when a row does not parse or build to its octets.
int RunDatagramBench(double seconds, RateFn rate, const NpmRates& npm);

}  // namespace bench

#endif

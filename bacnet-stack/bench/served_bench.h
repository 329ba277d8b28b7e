// bacnet-bench's served ReadProperty figure: ReadProperty answers per
// second from the stack's test host (through the shared library) and from
// an npm device, measured by one npm client in the same run.
#ifndef DVKBACNET_BENCH_SERVED_BENCH_H
#define DVKBACNET_BENCH_SERVED_BENCH_H

namespace bench {

// Prints the two rates and their ratio; 1 when the run could not be made.
int RunServedBench(double seconds);

}  // namespace bench

#endif

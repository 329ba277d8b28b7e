#!/bin/sh
# Builds the whole tree with the BACnet codec fuzzers, with clang in its own
# build directory, and runs each fuzzer for a bounded time over its seed
# corpus (fuzz/corpus/<target>/) with the dictionary of tag octets.  Any crash,
# sanitizer report or leak fails the run.
#   usage: bacnet-stack/fuzz/run.sh [seconds per target]   (default 60)
# The seed is fixed (KEST_FUZZ_SEED, default 1) so that a run repeats the
# same inputs; set another seed for wider searches.
set -eu
seconds=${1:-60}
seed=${KEST_FUZZ_SEED:-1}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KEST_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets="bacnet_primitives_fuzzer bacnet_constructed_fuzzer bacnet_services_fuzzer bacnet_apdu_fuzzer bacnet_datagram_fuzzer"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKEST_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# The whole tree, not only the fuzz targets: everything that links an
# instrumented library must link too.
cmake --build "$build" -j"$(nproc)"

# Findings go to a scratch copy so the committed seeds stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in $targets; do
  mkdir -p "$work/$target"
  cp "$here/corpus/$target"/* "$work/$target"/
  "$build/bacnet-stack/fuzz/$target" -max_total_time="$seconds" -seed="$seed" -max_len=4096 \
      -dict="$here/$(case $target in *apdu*|*datagram*) echo link;; *) echo tags;; esac).dict" -print_final_stats=1 -artifact_prefix="$build/$target-" \
      "$work/$target"
done

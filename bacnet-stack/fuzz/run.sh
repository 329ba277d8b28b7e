#!/bin/sh
# Builds the primitive-value fuzzer with clang in its own build directory and
# runs it over the seed corpus for a bounded time.  Any crash, sanitizer
# report or leak fails the run.
#   usage: bacnet-stack/fuzz/run.sh [seconds]   (default 60)
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KEST_FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKEST_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target bacnet_primitives_fuzzer -j"$(nproc)"

# Findings go to a scratch copy so the committed seeds stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/* "$work"/
"$build"/bacnet-stack/bacnet_primitives_fuzzer -max_total_time="$seconds" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build"/ "$work"

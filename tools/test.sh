#!/usr/bin/env bash
# Installs the packages, builds everything and runs the whole test suite:
# a plain build with warnings as errors, then the same tests under
# ASan+UBSan and under TSan, then the BACnet decoder fuzzer for a bounded time.
# Every test must run: one skipped or not run fails the whole command.
# Set KEST_SKIP_DEPS=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KEST_SKIP_DEPS:-0}" = 1 ] || tools/deps.sh
jobs=$(nproc)
export KEST_CLOCK_RECORD="${KEST_CLOCK_RECORD:-$PWD/build/clock-requests.log}"
# A test whose peer or tool is missing fails instead of skipping.
export KEST_REQUIRE_PEERS=1

run_suite() {   # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DKEST_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 | tee "$dir/ctest.log"
  # ctest passes a run with skipped tests; here every test must run.
  if grep -q '^The following tests did not run:' "$dir/ctest.log"; then
    echo "test.sh: tests in $dir were skipped or not run (listed above)" >&2
    return 1
  fi
}

# Every tracked C/C++ file keeps the committed .clang-format style.
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
# A test skips only through KEST_NEEDS (fixtures/test_needs.h), which fails
# instead where the run must be complete; a skip written any other way
# would pass here as a skip.
if git grep -nE '\bGTEST_SKIP\b' -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!fixtures/test_needs.h'; then
  echo "test.sh: skip through KEST_NEEDS, not GTEST_SKIP (lines above)" >&2
  exit 1
fi

mkdir -p build
run_suite build
run_suite build-asan -DKEST_SANITIZE=address
run_suite build-tsan -DKEST_SANITIZE=thread
if [ -x bacnet-stack/fuzz/run.sh ]; then
  bacnet-stack/fuzz/run.sh "${KEST_FUZZ_SECONDS:-60}"
fi
echo "all tests passed"

#!/bin/sh
# Runs the plain ctest suite of a build beside busy processes, several times,
# and lists each failed test with its run and the load it ran at. The output
# of each run is kept in the directory named at the end.
#
#   tools/stress.sh [-n BUSY] [-m RUNS] [-b BUILD_DIR] [-R REGEX] [-j JOBS]
#
# Defaults: 20 busy processes, 3 runs, build/, the whole suite, -j of nproc.
# Exit status 1 when a run had a failure, ran no test, or ended without
# ctest's summary (or with a status ctest gives no failed test for).
set -u
busy=20 runs=3 build=build regex= jobs=$(nproc)
while getopts n:m:b:R:j: opt; do
    case $opt in
    n) busy=$OPTARG ;;
    m) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    R) regex=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *)
        echo "usage: $0 [-n BUSY] [-m RUNS] [-b BUILD_DIR] [-R REGEX] [-j JOBS]" >&2
        exit 2
        ;;
    esac
done

pids=
trap '[ -n "$pids" ] && kill $pids 2>/dev/null' EXIT
trap 'exit 130' INT TERM
i=0
while [ "$i" -lt "$busy" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done

logs=$(mktemp -d "${TMPDIR:-/tmp}/stress-XXXXXX")
failures=0
run=1
while [ "$run" -le "$runs" ]; do
    out=$logs/run$run.txt
    ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure \
        ${regex:+-R "$regex"} >"$out" 2>&1
    status=$?
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    summary=$(grep -E 'tests passed|No tests were found' "$out" | tail -n 1)
    echo "run $run (load $load): ${summary:-no summary, see $out}"
    failed=$(sed -n '/The following tests FAILED:/,$p' "$out" |
        sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p')
    if [ -n "$failed" ]; then
        echo "$failed" | sed "s/^/  run $run: /"
        failures=$((failures + $(echo "$failed" | wc -l)))
    fi
    # A run that tested nothing, or whose end is unknown, is no clean run.
    why=
    case $summary in
    '') why="ctest ended without its summary (status $status)" ;;
    *'No tests were found'* | *' out of 0') why="no test ran" ;;
    *) [ "$status" -ne 0 ] && [ -z "$failed" ] && why="ctest ended with status $status" ;;
    esac
    if [ -n "$why" ]; then
        echo "  run $run: $why"
        failures=$((failures + 1))
    fi
    run=$((run + 1))
done
echo "$failures failure(s) in $runs run(s) beside $busy busy processes; output in $logs"
[ "$failures" -eq 0 ]

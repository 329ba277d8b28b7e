"""What a test script under CTest does when something it needs is missing
(node, the npm peers of tools/bacnet-peer, tshark, xmllint): it exits with
SKIP, the tests' SKIP_RETURN_CODE, on a developer's machine, and with 1
where the run must be complete (CI set to any non-empty value, or
KEST_REQUIRE_PEERS=1, which tools/test.sh sets). The same rule as
fixtures/test_needs.h for the C++ tests.
"""
import os
import sys

SKIP = 77  # the SKIP_RETURN_CODE of the tests that run these scripts


def required():
    """Whether a missing need fails rather than skips."""
    return bool(os.environ.get("CI")) or os.environ.get("KEST_REQUIRE_PEERS") == "1"


def missing(reason):
    """Prints the reason; the exit code for the test: SKIP, or 1 where required."""
    if required():
        print(f"{reason}; this fails instead of skipping because CI or KEST_REQUIRE_PEERS=1 "
              "is set", file=sys.stderr)
        return 1
    print(f"skipped: {reason}")
    return SKIP

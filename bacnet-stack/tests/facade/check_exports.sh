#!/bin/sh
# The shared library exports exactly the functions its version script
# names: compares `nm -D --defined-only` with the script's global list.
#   usage: check_exports.sh LIBRARY VERSION_SCRIPT
set -eu
library=$1
map=$2
expected=$(sed -n 's/^[[:space:]]*\(BACnetAPI_[A-Za-z0-9_]*\);.*/\1/p' "$map" | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $map:"
  printf '%s\n' "$expected" > /tmp/check_exports.expected.$$
  printf '%s\n' "$actual" > /tmp/check_exports.actual.$$
  diff /tmp/check_exports.expected.$$ /tmp/check_exports.actual.$$ || true
  rm -f /tmp/check_exports.expected.$$ /tmp/check_exports.actual.$$
  exit 1
fi
count=$(printf '%s\n' "$actual" | wc -l)
[ "$count" -eq 60 ] || { echo "expected 60 functions, found $count"; exit 1; }
echo "exports: $count BACnetAPI_ functions"

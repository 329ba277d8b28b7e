#!/bin/sh
# Compares the dynamic symbols that libkestutil.so defines with exports.txt.
# Sanitizer builds add their own "__"-prefixed helper symbols; those are not ours.
# usage: check_exports.sh LIBRARY EXPORTS_LIST
set -eu
lib=$1
list=$2
actual=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | grep -v '^__' | LC_ALL=C sort)
expected=$(grep -v '^#' "$list" | grep -v '^$' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ from $list (< expected, > actual):"
    tmp=$(mktemp)
    printf '%s\n' "$expected" >"$tmp"
    printf '%s\n' "$actual" | diff "$tmp" - || true
    rm -f "$tmp"
    exit 1
fi

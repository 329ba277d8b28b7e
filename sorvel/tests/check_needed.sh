#!/bin/sh
# Fails unless every file's dynamic section lists the library as needed.
# usage: check_needed.sh LIBRARY FILE...
set -eu
lib=$1
shift
status=0
for file in "$@"; do
    if ! readelf -d "$file" | grep -q "(NEEDED).*\[$lib\]"; then
        echo "$file does not need $lib:"
        readelf -d "$file" | grep NEEDED || true
        status=1
    fi
done
exit $status

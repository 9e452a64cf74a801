#!/usr/bin/env bash
# Checks that a module the program opens holds no copy of the program's own static libraries: no
# function those libraries define (their global text symbols) is defined in the module too. A
# copy would be a second instance of that library's state, a second trace sink among them.
# Usage: tests/package/check_module_symbols.sh MODULE.so LIBRARY.a...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 MODULE.so LIBRARY.a..." >&2; exit 2; }
module=$1
shift
# Every symbol the module defines, local ones included (hidden ones are local in a module).
nm --defined-only "$module" | awk 'NF == 3 { print $3 }' | sort -u >"${TMPDIR:-/tmp}/module.$$"
trap 'rm -f "${TMPDIR:-/tmp}/module.$$"' EXIT
[ -s "${TMPDIR:-/tmp}/module.$$" ] || { echo "no symbols in $module (stripped?)"; exit 1; }
status=0
for library in "$@"; do
    copies=$(nm --defined-only --extern-only "$library" 2>/dev/null | awk '$2 == "T" { print $3 }' |
        sort -u | comm -12 - "${TMPDIR:-/tmp}/module.$$")
    if [ -n "$copies" ]; then
        echo "$module defines functions of $(basename "$library"):"
        c++filt <<<"$copies" | sed 's/^/  /' | head -20
        status=1
    fi
done
[ $status -eq 0 ] && echo "$module: none of $# libraries' functions"
exit $status

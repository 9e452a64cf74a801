#!/usr/bin/env bash
# Checks that includes point one way between the product's folders: each folder includes headers
# only from itself and the folders below it, only app/ includes Qt Widgets, and the window's
# library sees nothing of the host link or the trace. Usage: tests/package/check_layout.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

# What each folder may include besides itself. main.cpp, the program, puts everything together.
declare -A allowed=(
    [diagnostics]=""
    [hostlink]="diagnostics"
    [pictures]=""
    [platform]=""
    [options]="pictures hostlink"
    [station]="options pictures hostlink diagnostics platform"
    [fleet]="station options pictures hostlink diagnostics platform"
    [app]="station options pictures platform"
    [tools/plcsim]=""
)
folders=(diagnostics hostlink pictures platform options station fleet app tools/plcsim)

# The folder that holds a header, by its file name (headers are included by name alone).
declare -A home=()
for folder in "${folders[@]}"; do
    for header in "$folder"/*.h; do
        home[$(basename "$header")]=$folder
    done
done

failures=0
fail() {
    echo "layout: $*"
    failures=$((failures + 1))
}

widgets=$(dpkg -L qt6-base-dev 2>/dev/null | sed -n 's|.*/QtWidgets/\(Q[A-Za-z]*\)$|\1|p' | sort -u)

for folder in "${folders[@]}"; do
    for file in "$folder"/*.h "$folder"/*.cpp; do
        [ -e "$file" ] || continue
        [ "$file" = app/main.cpp ] && continue
        while IFS= read -r name; do
            target=${home[$name]:-}
            [ -z "$target" ] || [ "$target" = "$folder" ] && continue
            [[ " ${allowed[$folder]} " == *" $target "* ]] ||
                fail "$file includes $name from $target/"
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
        if [ "$folder" != app ]; then
            while IFS= read -r name; do
                grep -qx "$name" <<<"$widgets" && fail "$file includes <$name> (Qt Widgets)"
            done < <(sed -n 's/^#include <\(Q[A-Za-z]*\)>.*/\1/p' "$file")
        fi
    done
done

# The window's header hides the station's parts.
for name in PLCHostLink.h PollCycle.h TraceFilter.h; do
    grep -q "^#include \"$name\"" app/Form1.h && fail "app/Form1.h includes $name"
done
grep -q '^#include "Form1.h"' fleet/*.h fleet/*.cpp && fail "fleet/ includes Form1.h"

if [ "$failures" -gt 0 ]; then
    echo "layout: $failures problem(s)"
    exit 1
fi
echo "layout: includes point one way across ${#folders[@]} folders"

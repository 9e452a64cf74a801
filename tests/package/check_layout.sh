#!/usr/bin/env bash
# Checks that includes point one way between the product's folders: each folder includes headers
# only from itself and the folders below it (never from tests/ or bench/), only app/ includes Qt
# Widgets, and the window's files include none of the station's hidden parts.
# Usage: tests/package/check_layout.sh [QT_HEADERS_DIR]
# QT_HEADERS_DIR is Qt's include folder (the one holding QtWidgets/); by default qtpaths6's.
set -euo pipefail
cd "$(dirname "$0")/../.."

# What each folder may include besides itself. main.cpp, the program, puts everything together.
declare -A allowed=(
    [diagnostics]=""
    [hostlink]="diagnostics"
    [pictures]=""
    [platform]=""
    [options]="pictures hostlink diagnostics"
    [station]="options pictures hostlink diagnostics platform"
    [fleet]="station options pictures hostlink diagnostics platform"
    [app]="station options pictures platform"
    [tools/plcsim]=""
)
folders=(diagnostics hostlink pictures platform options station fleet app tools/plcsim)
sources() { find "$@" -type f \( -name '*.h' -o -name '*.cpp' \) | sort; }

# The folder that holds a header, by its file name (headers are included by name alone); the
# test and benchmark helpers count as a folder no product code may include.
declare -A home=()
for folder in "${folders[@]}" tests bench; do
    while IFS= read -r header; do
        home[$(basename "$header")]=$folder
    done < <(find "$folder" -type f -name '*.h')
done

qt_headers=${1:-$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || true)}
widgets=$(find "$qt_headers/QtWidgets" -maxdepth 1 -type f -name 'Q*' ! -name '*.h' \
    -printf '%f\n' 2>/dev/null | sort -u)
[ -n "$widgets" ] || { echo "layout: no Qt Widgets headers found under '$qt_headers'"; exit 2; }

failures=0
fail() {
    echo "layout: $*"
    failures=$((failures + 1))
}

# Every include, quoted or angled, as its last path element.
includes() { sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$1"; }

for folder in "${folders[@]}"; do
    while IFS= read -r file; do
        [ "$file" = app/main.cpp ] && continue
        while IFS= read -r included; do
            name=${included##*/}
            target=${home[$name]:-}
            if [ -n "$target" ] && [ "$target" != "$folder" ] &&
                [[ " ${allowed[$folder]} " != *" $target "* ]]; then
                fail "$file includes $included from $target/"
            fi
            if [ "$folder" != app ] && { [[ $included == QtWidgets/* ]] ||
                grep -qx "$name" <<<"$widgets"; }; then
                fail "$file includes <$included> (Qt Widgets)"
            fi
        done < <(includes "$file")
    done < <(sources "$folder")
done

# The window sees the station only through Station.h, which hides what the station owns.
while IFS= read -r file; do
    for name in PLCHostLink.h PollCycle.h TraceFilter.h DebugTools.h; do
        includes "$file" | grep -qx "$name" && fail "$file includes $name"
    done
done < <(sources app)

if [ "$failures" -gt 0 ]; then
    echo "layout: $failures problem(s)"
    exit 1
fi
echo "layout: includes point one way across ${#folders[@]} folders"

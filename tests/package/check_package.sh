#!/usr/bin/env bash
# Checks a built Debian package without installing it: unpacks it into a temporary folder, runs
# the unpacked programs, and checks the desktop entry, the icon, the samples and the dependencies.
# Usage: tests/package/check_package.sh PACKAGE.deb
# Ends with "package: N passed, M failed"; the exit status is non-zero if any check failed.
set -uo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
passed=0
failed=0

check() {
    local what=$1; shift
    local output
    if output=$("$@" 2>&1); then
        passed=$((passed + 1))
        echo "ok     $what"
    else
        failed=$((failed + 1))
        echo "FAILED $what"
        [ -n "$output" ] && sed 's/^/       /' <<<"$output"
    fi
}

if ! dpkg-deb -x "$deb" "$root"; then
    echo "package: 0 passed, 1 failed"
    exit 1
fi
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
export QT_QPA_PLATFORM=offscreen

version_prints() {
    local out
    out=$("$root/usr/bin/pictlink" --version) || return 1
    [ "$out" = "PictLink $version" ] || { echo "printed: $out"; return 1; }
}
help_exits_0() { "$root/usr/bin/plcsim" --help >/dev/null; }
samples_present() {
    local n missing=0
    for n in 1 2 3 4 5 6 7 8 9; do
        [ -s "$root/usr/share/pictlink/samples/$n.jpg" ] || { echo "missing $n.jpg"; missing=1; }
    done
    return $missing
}
is_svg() { [ -s "$1" ] && grep -q '<svg' "$1"; }
depends_on() { grep -Eq "(^|, )$1( |,|$)" <<<"$depends" || { echo "Depends: $depends"; return 1; }; }

check "pictlink --version prints 'PictLink $version'" version_prints
check "plcsim --help exits with 0" help_exits_0
check "desktop entry is valid" desktop-file-validate "$root/usr/share/applications/pictlink.desktop"
check "icon is an SVG in the hicolor theme" is_svg "$root/usr/share/icons/hicolor/scalable/apps/pictlink.svg"
check "9 sample pictures" samples_present
check "Depends names fonts-vlgothic" depends_on fonts-vlgothic
check "Depends names the Qt libraries found by dpkg-shlibdeps" depends_on libqt6widgets6
check "Depends names Qt HTTP Server, which serves the metrics" depends_on libqt6httpserver6
check "Depends names libsystemd, which notifies the service manager" depends_on libsystemd0

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

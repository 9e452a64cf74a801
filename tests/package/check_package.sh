#!/usr/bin/env bash
# Checks a built Debian package without installing it: runs Debian's checker (lintian) on it,
# unpacks it into a temporary folder, runs the unpacked programs, and checks the desktop entry,
# the icon, the samples, the changelog and the dependencies.
# Usage: tests/package/check_package.sh PACKAGE.deb
# Ends with "package: N passed, M failed"; the exit status is non-zero if any check failed.
set -uo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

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
entry_opens_samples() {
    local exec dir
    exec=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/pictlink.desktop")
    dir=$(sed -n 's/^pictlink --dir \([^ ]*\)$/\1/p' <<<"$exec")
    [ "$dir" = /usr/share/pictlink/samples ] || { echo "Exec=$exec"; return 1; }
    [ -s "$root$dir/1.jpg" ] || { echo "no $dir/1.jpg in the package"; return 1; }
}
changelog_names_version() {
    local top
    zcat "$root/usr/share/doc/pictlink/changelog.gz" >"$work/changelog" || return 1
    top=$(dpkg-parsechangelog -l "$work/changelog" -S Version) || return 1
    [ "$top" = "$version" ] || { echo "changelog's newest entry: $top"; return 1; }
}
# Info tags fail too: the hardening and unneeded-section findings are only info.
lintian_clean() { lintian --fail-on error,warning,info --display-info "$deb"; }
depends_on() { grep -Eq "(^|, )$1( |,|$)" <<<"$depends" || { echo "Depends: $depends"; return 1; }; }

check "lintian finds nothing (errors, warnings, info)" lintian_clean
check "pictlink --version prints 'PictLink $version'" version_prints
check "plcsim --help exits with 0" help_exits_0
check "desktop entry is valid" desktop-file-validate "$root/usr/share/applications/pictlink.desktop"
check "icon is an SVG in the hicolor theme" is_svg "$root/usr/share/icons/hicolor/scalable/apps/pictlink.svg"
check "desktop entry opens on the installed samples" entry_opens_samples
check "9 sample pictures" samples_present
check "changelog's newest entry is version $version" changelog_names_version
check "Depends names fonts-vlgothic" depends_on fonts-vlgothic
check "Depends names the Qt libraries found by dpkg-shlibdeps" depends_on libqt6widgets6
check "Depends names Qt HTTP Server, which serves the metrics" depends_on libqt6httpserver6
check "Depends names libsystemd, which notifies the service manager" depends_on libsystemd0

summary package

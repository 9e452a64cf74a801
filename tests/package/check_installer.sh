#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own: installs it silently,
# checks the installed files, the Start-menu entry and the entry in Windows' list of programs,
# runs the installed programs, then uninstalls it and checks that all of it is gone.
# Usage: tests/package/check_installer.sh pictlink-VERSION-win64.exe
# Ends with "installer: N passed, M failed"; the exit status is non-zero if any check failed.
set -uo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 pictlink-VERSION-win64.exe" >&2; exit 2; }
installer=$(realpath "$1")
version=$(basename "$installer" | sed -n 's/^pictlink-\(.*\)-win64\.exe$/\1/p')
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
# Wine gives the program no QT_* variables; it maps WINE<name> to <name>.
export WINEQT_QPA_PLATFORM=offscreen
trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

target='C:\PictLink'
dir=$WINEPREFIX/drive_c/PictLink
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PictLink'
wineboot -i >/dev/null 2>&1

installs() { wine "$installer" /S "/D=$target" && wineserver -w && [ -f "$dir/pictlink.exe" ]; }
# Exactly what the programs load, the samples and the example settings file: no test
# libraries, no image-format or TLS plugins.
expected_files=(
    Qt6Core.dll Qt6Gui.dll Qt6Network.dll Qt6Widgets.dll Uninstall.exe examples/station.ini
    libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll pictlink.exe plcsim.exe
    platforms/qoffscreen.dll platforms/qwindows.dll
    samples/1.jpg samples/2.jpg samples/3.jpg samples/4.jpg samples/5.jpg samples/6.jpg
    samples/7.jpg samples/8.jpg samples/9.jpg
    styles/qwindowsvistastyle.dll
)
files_are_expected() {
    local listed
    listed=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    diff <(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort) - <<<"$listed"
}
version_prints() {
    local out
    out=$(wine "$dir/pictlink.exe" --version | tr -d '\r') || return 1
    [ "$out" = "PictLink $version" ] || { echo "printed: $out"; return 1; }
}
help_exits_0() { wine "$dir/plcsim.exe" --help | grep -q -- --port; }
start_menu_entry() {
    local link
    link=$(find "$WINEPREFIX/drive_c" -name PictLink.lnk | head -n 1)
    [ -n "$link" ] || { echo "no PictLink.lnk"; return 1; }
    # A shell link keeps its arguments as UTF-16 text.
    strings -e l "$link" | grep -qxF -- "--dir \"$target\\samples\"" ||
        { echo "$link does not open on $target\\samples"; return 1; }
    strings "$link" | grep -qxF "$target\\pictlink.exe" ||
        { echo "$link does not start $target\\pictlink.exe"; return 1; }
}
listed_in_programs() {
    wine reg query "$uninstall_key" /v UninstallString 2>/dev/null | grep -qi 'Uninstall.exe'
}
uninstalls() {
    [ -f "$dir/Uninstall.exe" ] || { echo "no $target\\Uninstall.exe"; return 1; }
    # _?= makes the uninstaller run in place and return when it is done.
    wine "$dir/Uninstall.exe" /S "_?=$target" && wineserver -w
    local left
    left=$(find "$dir" -type f ! -name Uninstall.exe 2>/dev/null)
    [ -z "$left" ] || { echo "left behind:"; echo "$left"; return 1; }
    ! find "$WINEPREFIX/drive_c" -name PictLink.lnk | grep -q . || { echo "Start-menu entry left"; return 1; }
    ! wine reg query "$uninstall_key" >/dev/null 2>&1 || { echo "still listed in programs"; return 1; }
}

check "installs silently into $target" installs
echo "installed files:"
(cd "$dir" 2>/dev/null && find . -type f -printf '  %P (%s bytes)\n' | LC_ALL=C sort)
check "installs exactly the programs, Qt and runtime DLLs, plugins and samples" files_are_expected
check "installed pictlink.exe --version prints 'PictLink $version'" version_prints
check "installed plcsim.exe --help prints its options" help_exits_0
check "Start-menu entry opens the viewer on the samples" start_menu_entry
check "listed in Windows' installed programs with its uninstaller" listed_in_programs
check "uninstalls silently, leaving no file, entry or listing" uninstalls

summary installer

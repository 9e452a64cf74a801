#!/usr/bin/env bash
# Checks a built Debian package without installing it: runs Debian's checker (lintian) on it,
# unpacks it into a temporary folder, runs the unpacked programs, and checks the desktop entry,
# the icon, the samples, the changelog, the dependencies, the systemd user unit, and that every
# installed path the manual names is in the package.
# Usage: tests/package/check_package.sh PACKAGE.deb
# Ends with "package: N passed, M failed"; the exit status is non-zero if any check failed.
set -uo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
repo=$(cd "$(dirname "$0")/../.." && pwd)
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

# The manual's pages: the README and docs/.
manual=("$repo/README.md" "$repo"/docs/*.md)
# Every path under /usr the manual names, file or folder, is in the package.
manual_paths_present() {
    local path missing=0 named=0
    while read -r path; do
        named=$((named + 1))
        [ -e "$root${path%/}" ] || { echo "named in the manual, not in the package: $path"; missing=1; }
    done < <(grep -ohE '/usr/[A-Za-z0-9_.@+-]+(/[A-Za-z0-9_.@+-]+)*/?' "${manual[@]}" | sort -u)
    [ "$named" -gt 0 ] || { echo "the manual names no path under /usr"; return 1; }
    return $missing
}
# Each example file the fleet page lists (its links into fleet/) is in the examples' folder.
fleet_examples_present() {
    local name missing=0
    for name in $(grep -oE '\]\(fleet/[^)]+\)' "$repo/docs/fleet.md" | sed 's/^](fleet\///; s/)$//' | sort -u); do
        [ -s "$root/usr/share/doc/pictlink/examples/fleet/$name" ] ||
            { echo "missing examples/fleet/$name"; missing=1; }
    done
    return $missing
}
# The user unit as installed names /usr/bin/pictlink, which exists only once installed: verified
# on a copy naming the unpacked program, in a user manager's terms (a private runtime folder),
# and any finding, even one systemd only warns about, fails.
unit=$root/usr/lib/systemd/user/pictlink.service
user_unit_verifies() {
    local copy=$work/unit/pictlink.service out
    grep -qx 'ExecStart=/usr/bin/pictlink .*' "$unit" || { echo "ExecStart: $(grep ExecStart "$unit")"; return 1; }
    mkdir -p "$work/unit" "$work/runtime" && chmod 700 "$work/runtime"
    sed "s|^ExecStart=/usr/bin/pictlink|ExecStart=$root/usr/bin/pictlink|" "$unit" >"$copy"
    out=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify --man=no "$copy" 2>&1) ||
        { echo "$out"; return 1; }
    [ -z "$out" ] || { echo "$out"; return 1; }
}
module=$(find "$root/usr/lib" -name pictlink-metrics.so -print -quit)
# The unpacked program finds the packaged module relative to itself and serves /health.
packaged_program_serves_metrics() {
    [ -n "$module" ] || { echo "no pictlink-metrics.so in the package"; return 1; }
    local port pid status="" try
    for try in 1 2 3 4 5; do
        port=$(shuf -i 20000-60000 -n 1)
        "$root/usr/bin/pictlink" --metrics "127.0.0.1:$port" >"$work/metrics.log" 2>&1 &
        pid=$!
        for _ in $(seq 50); do
            if exec 3<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
                printf 'GET /health HTTP/1.0\r\n\r\n' >&3
                read -r status <&3
                exec 3<&-
                break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        [ -n "$status" ] && break
        grep -q 'Cannot serve metrics.*in use' "$work/metrics.log" || break
    done
    # Idle: /health says 503, from the module's server.
    [[ $status == "HTTP/1.1 503 "* ]] || { echo "answered: ${status:-nothing}"; cat "$work/metrics.log"; return 1; }
}
# Without --metrics the unpacked program maps no part of Qt HTTP Server; its endpoint loads it.
loads_http_server_only_with_metrics() {
    ! ldd "$root/usr/bin/pictlink" | grep -q libQt6HttpServer || { echo "pictlink links Qt HTTP Server"; return 1; }
    ldd "$module" | grep -q libQt6HttpServer || { echo "the module does not link Qt HTTP Server"; return 1; }
}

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
check "every path under /usr the manual names is in the package" manual_paths_present
check "every example file the fleet page lists is installed" fleet_examples_present
check "the systemd user unit verifies, ExecStart naming the unpacked program" user_unit_verifies
check "the unpacked program loads the packaged metrics module and serves /health" packaged_program_serves_metrics
check "Qt HTTP Server is linked by the metrics module only" loads_http_server_only_with_metrics

summary package

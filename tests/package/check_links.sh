#!/usr/bin/env bash
# Checks that every relative link and image in the README and the manual names a file that
# exists: README.md, docs/**/*.md and bench/RESULTS.md. Links to http://, https:// and mailto:
# are left alone, a #anchor is cut off, and a link that is only an anchor is skipped; fenced
# code blocks and inline code are not read. No network.
# Usage: tests/package/check_links.sh [REPOSITORY]   (default: the repository holding this script)
# Prints each broken link as FILE:LINE: TARGET; the exit status is 1 if there is any, 2 on misuse.
set -uo pipefail
[ $# -le 1 ] || { echo "usage: $0 [REPOSITORY]" >&2; exit 2; }
root=${1:-$(dirname "$0")/../..}
cd "$root" || { echo "$0: no folder $root" >&2; exit 2; }

files=()
[ -f README.md ] && files+=(README.md)
[ -f bench/RESULTS.md ] && files+=(bench/RESULTS.md)
if [ -d docs ]; then
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find docs -name '*.md' -print0 | sort -z)
fi
[ ${#files[@]} -gt 0 ] || { echo "$0: no README.md or docs/*.md under $root" >&2; exit 2; }

# Prints LINE<TAB>TARGET for each link target in a markdown file: inline links and images
# [text](target "title"), reference definitions [label]: target, and <img src="target">.
targets() {
    awk '
        /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)            # inline code is not a link
            rest = line
            while (match(rest, /\]\([^)]*\)/)) {
                t = substr(rest, RSTART + 2, RLENGTH - 3)
                rest = substr(rest, RSTART + RLENGTH)
                sub(/^[ \t]+/, "", t)
                if (t ~ /^</) { sub(/^</, "", t); sub(/>.*$/, "", t) }
                else sub(/[ \t].*$/, "", t)     # drop a title
                print NR "\t" t
            }
            if (match(line, /^[ \t]*\[[^]]+\]:[ \t]*[^ \t]+/)) {
                t = line
                sub(/^[ \t]*\[[^]]+\]:[ \t]*/, "", t)
                sub(/[ \t].*$/, "", t)
                sub(/^</, "", t); sub(/>$/, "", t)
                print NR "\t" t
            }
            rest = line
            while (match(rest, /src="[^"]*"/)) {
                print NR "\t" substr(rest, RSTART + 5, RLENGTH - 6)
                rest = substr(rest, RSTART + RLENGTH)
            }
        }
    ' "$1"
}

broken=0
checked=0
for file in "${files[@]}"; do
    dir=$(dirname "$file")
    while IFS=$'\t' read -r line target; do
        case $target in
            '' | '#'* | http://* | https://* | mailto:*) continue ;;
        esac
        path=${target%%#*}
        path=${path%%\?*}
        path=${path//%20/ }
        case $path in
            /*) resolved=.$path ;;
            *) resolved=$dir/$path ;;
        esac
        checked=$((checked + 1))
        if [ ! -e "$resolved" ]; then
            echo "$file:$line: $target"
            broken=$((broken + 1))
        fi
    done < <(targets "$file")
done

if [ "$broken" -gt 0 ]; then
    echo "links: $broken of $checked broken in ${#files[@]} files" >&2
    exit 1
fi
echo "links: $checked checked in ${#files[@]} files, none broken"

#!/usr/bin/env bash
# Checks that docs/development.md names every product header, so the page that describes the
# layout is never behind it. Usage: tests/package/check_docs_headers.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
page=docs/development.md
missing=0
for header in app/*.h station/*.h options/*.h fleet/*.h platform/*.h pictures/*.h hostlink/*.h \
    diagnostics/*.h; do
    name=$(basename "$header")
    grep -qF "\`$name\`" "$page" || { echo "$page does not name $header"; missing=$((missing + 1)); }
done
[ "$missing" -eq 0 ] || exit 1
echo "headers: every product header is named in $page"

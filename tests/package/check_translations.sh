#!/usr/bin/env bash
# Fails when an on-screen text of the station has no English: runs lupdate over a scratch copy of
# the folders the texts live in and of the English translation, and lists every message it finds
# new or unfinished there. The sources and the translation in the tree are left as they are.
# Usage: tests/package/check_translations.sh LUPDATE
set -euo pipefail
cd "$(dirname "$0")/../.."
lupdate=${1:?the lupdate program}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r app station hostlink "$scratch/"
cp app/translations/pictlink_en.ts "$scratch/en.ts"
(cd "$scratch" && "$lupdate" -silent -locations none app station hostlink -ts en.ts)
untranslated=$(grep -B1 'type="unfinished"' "$scratch/en.ts" | sed -n 's/.*<source>\(.*\)<\/source>.*/\1/p' || true)
if [ -n "$untranslated" ]; then
    echo "translations: no English in app/translations/pictlink_en.ts for:"
    printf '  %s\n' "$untranslated"
    echo "(cmake --build BUILD --target update_translations, then translate them)"
    exit 1
fi
echo "translations: every on-screen text has its English"

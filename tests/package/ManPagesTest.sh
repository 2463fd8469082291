#!/usr/bin/env bash
# Every option that a program's --help names appears in its manual page.
#   ManPagesTest.sh PROGRAM MANPAGE
set -euo pipefail
program=$1
page=$2
# In roff a minus is written \-; compare with plain minus signs.
text=$(sed 's/\\-/-/g' "$page")
missing=()
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || missing+=("$option")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: $(basename "$page") lacks: ${missing[*]}" >&2
    exit 1
fi
echo "$(basename "$page"): every option of --help is described"

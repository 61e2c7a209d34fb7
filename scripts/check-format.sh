#!/usr/bin/env bash
# Fails when a C++ source differs from what the repository's .clang-format makes of it, naming
# the places. scripts/check-format.sh --fix formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    exec clang-format -i "${files[@]}"
fi
exec clang-format --dry-run --Werror "${files[@]}"

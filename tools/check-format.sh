#!/usr/bin/env bash
# Checks every C and C++ source in the repository against .clang-format (Debian's clang-format
# 14); prints what differs and fails if anything does. `tools/check-format.sh --fix` reformats.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')

if [[ ${1:-} == --fix ]]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run --Werror "${files[@]}"
fi

#!/usr/bin/env bash
# Checks that every C++ source of the project is laid out as .clang-format
# says; prints the files that are not. Run `clang-format -i FILE` to mend one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find . \( -path ./browser/node_modules -o -path './build*' -o -path ./.git \) -prune -o \
                          -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files laid out as .clang-format says"

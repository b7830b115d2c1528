#!/usr/bin/env bash
# Formats the C++ sources with clang-format (.clang-format at the root, and
# src/vantix/.clang-format for the primitives layer's 2-space indentation).
#   scripts/format.sh           # rewrite the files in place
#   scripts/format.sh --check   # list the files that are not formatted; exit 1 if any
# Generated sources (the learned outline model) are left as their generator
# writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || {
  echo "format: clang-format not installed (apt-get install clang-format)" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v -e '^fuzz/corpus/' -e '_model\.cpp$')
if [ "${1:-}" = "--check" ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then echo "not formatted: $f"; bad=1; fi
  done
  [ "$bad" -eq 0 ] && echo "format: ${#files[@]} files formatted"
  exit "$bad"
fi
clang-format -i "${files[@]}"
echo "format: ${#files[@]} files"

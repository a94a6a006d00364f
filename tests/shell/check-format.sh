#!/bin/sh
# The C and C++ sources follow .clang-format: lists every file that
# clang-format would change and fails when there is one.
set -eu
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format is missing" >&2; exit 1; }
if [ -d .git ] || [ -f .git ]; then
  files=$(git ls-files '*.cpp' '*.h' '*.c')
else
  files=$(find src tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c')
fi
# One run over all files; its warnings name each file it would change.
bad=$(clang-format --dry-run --Werror $files 2>&1 | sed -n 's/^\([^: ]*\.[ch]p*\):[0-9]*:[0-9]*: .*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "not formatted (clang-format -i <file> formats it):" >&2
  printf '  %s\n' $bad >&2
  exit 1
fi
echo "format: ok"

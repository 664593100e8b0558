#!/usr/bin/env bash
# The C programs of the documentation compile: each ```c block of README.md and docs/*.md that
# opens with an #include (a whole file, not a fragment) is compiled as C11 against include/,
# every warning an error. GCC 14 refuses a call of an undeclared function (a missing
# <stdio.h>); older compilers only warn, so that warning is made an error here too.
#
#   c_snippets_test.sh C_COMPILER SOURCE_DIR WORK_DIR
set -euo pipefail
cc=$1 root=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
count=0
for doc in "$root/README.md" "$root"/docs/*.md; do
  # Writes block N of the file to WORK/<name>.<N>.c, whole files only.
  awk -v out="$work/$(basename "$doc" .md)" '
    /^```c$/ { inside = 1; n++; text = ""; next }
    /^```/ && inside { inside = 0; if (text ~ /^#include/) printf "%s", text > (out "." n ".c"); next }
    inside { text = text $0 "\n" }' "$doc"
done
for snippet in "$work"/*.c; do
  [ -e "$snippet" ] || continue
  "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -Werror=implicit-function-declaration \
    -I"$root/include" -c "$snippet" -o "${snippet%.c}.o" ||
    { echo "c_snippets_test: $(basename "$snippet") (block of that number in its page) does not compile" >&2; exit 1; }
  count=$((count + 1))
done
if [ "$count" -eq 0 ]; then
  echo "c_snippets_test: no C program found in the documentation" >&2
  exit 1
fi
echo "c_snippets_test: $count C programs of the documentation compile"

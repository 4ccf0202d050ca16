#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs the whole test suite there. Any sanitizer report fails the
# run: reports are fatal in every process, and every report, also of programs
# the tests start with their own environment, is filed under
# build-asan/sanitizer-reports/, which must stay empty. Usage: scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ddns_install_deps

build=build-asan
reports=$build/sanitizer-reports
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_SANITIZE=ON
cmake --build "$build" -j "$jobs"

mkdir -p "$reports"
rm -f "$reports"/report.*
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ddns_leave_long_waits "sanitize"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${DDNS_CTEST_EXCLUDE[@]}" || status=$?
ddns_skip_reasons "$build"

shopt -s nullglob
reported=0
for f in "$reports"/report.*; do
  echo "=== sanitizer report $f"
  cat "$f"
  reported=$((reported + 1))
done
# UndefinedBehaviorSanitizer writes to standard error only, so look through what
# the tests printed too (ctest keeps all of it, passed tests' included).
pattern='(: runtime error: |ERROR: (Address|Leak)Sanitizer)'
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -aEq "$pattern" "$log"; then
  echo "=== sanitizer output in $log"
  grep -aE -A12 "$pattern" "$log" | head -200
  reported=$((reported + $(grep -aEc "$pattern" "$log")))
fi
echo "sanitize: ctest exit status $status, $reported sanitizer report(s), $(( $(date +%s) - start )) s in all"
[ "$reported" -eq 0 ] || [ "$status" -ne 0 ] || status=1
exit "$status"

#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer binaries with clang (build-fuzz) and runs
# each one for a while, starting from a copy of its checked-in corpus. Fails on
# any crash, leak, timeout, out-of-memory or sanitizer report; inputs that
# found one are kept in build-fuzz/artifacts/<target>/.
# Usage: scripts/fuzz.sh [seconds per target]  (default 60 when CI is set, else 10)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ddns_install_deps "${DDNS_FUZZ_PACKAGES[@]}"

seconds=${1:-$([ -n "${CI:-}" ] && echo 60 || echo 10)}
case $seconds in
  '' | *[!0-9]* | 0) echo "usage: $0 [seconds per target, at least 1]" >&2; exit 2 ;;
esac
build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)

# The project is C++ only: clang++ is its one compiler.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DDDNS_FUZZ=ON -DDDNS_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target ddns_fuzzers
# The targets are named once, in fuzz/CMakeLists.txt, which writes their list here.
mapfile -t targets <"$build/fuzz/targets.txt"
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $build/fuzz/targets.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
summary=()
for t in "${targets[@]}"; do
  corpus=$work/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  cp fuzz/corpus/"$t"/* "$corpus"/
  log=$build/fuzz-$t.log
  echo "== $t: $seconds s"
  # The encoder writes a diagnostic line for every text list that is no UTF-8;
  # those lines are dropped from the log, everything else is kept.
  set +e +o pipefail
  "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" 2>&1 |
    grep -av 'Failed to convert JSON: ' > "$log"
  rc=${PIPESTATUS[0]}
  set -e -o pipefail
  # libFuzzer's closing line "Done <runs> runs in <seconds> second(s)" comes only
  # after a clean run; the final stats come always.
  done_line=$(grep -a '^Done [0-9]* runs in ' "$log" | tail -1 || true)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' <<<"$done_line")
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  inputs=$(ls "$corpus" | wc -l)
  found=$(ls "$artifacts" | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ] || [ -z "$done_line" ] ||
     grep -aEq '(: runtime error: |ERROR: (Address|Leak)Sanitizer|ERROR: libFuzzer)' "$log"; then
    failed+=("$t")
    echo "-- $t FAILED (exit $rc, $found artifact(s) in $artifacts):"
    report='(: runtime error: |==ERROR|fuzz property violated)'
    if grep -aEq "$report" "$log"; then
      grep -aE -B2 -A30 "$report" "$log" | head -80 || true
    else
      tail -40 "$log"
    fi
    summary+=("$t: FAILED, exit $rc, after ${runs:-?} runs")
  else
    summary+=("$t: ${runs} runs in ${secs} s, work corpus ${inputs} inputs")
  fi
done

echo "== fuzz summary ($seconds s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (logs: $build/fuzz-<target>.log)" >&2
  exit 1
fi

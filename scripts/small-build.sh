#!/usr/bin/env bash
# Builds the small build (cmake -DDDNS_SMALL_BUILD=ON: one statically linked file, with
# zlib, OpenSSL, c-ares and libcurl built from Debian's source packages) for one machine,
# checks that it loads nothing and keeps its hardening, prints its stripped size and where
# the bytes go, and tests it:
#
#   scripts/small-build.sh                   this machine (x86_64), in build-small: the
#                                            whole test suite against it (the empty-root
#                                            run included)
#   scripts/small-build.sh --target aarch64  64-bit ARM, in build-small-aarch64: every test
#                                            that runs the program (ctest label "program")
#                                            against it under qemu-aarch64-static; the
#                                            tests and stand-ins are this machine's (build)
#   scripts/small-build.sh --target mipsel   32-bit little-endian MIPS, in
#                                            build-small-mipsel: the demo under
#                                            qemu-mipsel-static
#
# The stripped program is left in BUILD_DIR/stripped/ddns-sync, the link map in
# BUILD_DIR/ddns-sync.map. The static libraries are kept in BUILD_DIR/small-libs, so a
# second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
target=x86_64
while [ $# -gt 0 ]; do
  case $1 in
    --target) target=${2:-}; shift ;;
    *) echo "usage: $0 [--target x86_64|aarch64|mipsel]" >&2; exit 2 ;;
  esac
  shift
done
. scripts/deps.sh
# The deb-src entries first, so that one apt-get update serves both.
ddns_add_source_entries
# enforced=yes: a file over its bound fails the build. The x86-64 and aarch64 files are
# still above theirs, so for them the size is only printed.
enforced=no
case $target in
  x86_64)
    ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}"
    build=build-small toolchain=() triplet=x86_64-linux-gnu ;;
  aarch64)
    ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}" "${DDNS_CROSS_PACKAGES[@]}"
    build=build-small-aarch64 toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake")
    triplet=aarch64-linux-gnu ;;
  mipsel)
    ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}" "${DDNS_CROSS_PACKAGES[@]}"
    build=build-small-mipsel toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mipsel.cmake")
    triplet=mipsel-linux-gnu enforced=yes ;;
  *) echo "unknown target: $target (x86_64, aarch64 or mipsel)" >&2; exit 2 ;;
esac
bound=$(ddns_small_bound "$target")
[ "$target" != x86_64 ] || [ "$(uname -m)" = x86_64 ] ||
  { echo "the x86_64 small build is built on an x86_64 machine only" >&2; exit 2; }

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6
start=$(date +%s)
say() { printf 'small build (%s): %s\n' "$target" "$*"; }

# The tests need this machine's GoogleTest: a cross build builds the program only.
tests=ON
[ "$target" = x86_64 ] || tests=OFF
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_SMALL_BUILD=ON -DDDNS_BUILD_TESTS=$tests \
  "${toolchain[@]}"
cmake --build "$build" -j "$jobs"
program=$build/ddns-sync
mkdir -p "$build/stripped"
"$triplet-strip" -o "$build/stripped/ddns-sync" "$program"

# ---- nothing to load, hardening kept -------------------------------------------------
readelf -lW "$program" >"$build/program-headers.txt"
readelf -dW "$program" >"$build/dynamic.txt" 2>&1 || true
problems=()
grep -q 'INTERP' "$build/program-headers.txt" && problems+=("it names a program interpreter (it is linked dynamically)")
grep -q '(NEEDED)' "$build/dynamic.txt" && problems+=("it needs shared libraries: $(grep '(NEEDED)' "$build/dynamic.txt" | tr -s ' ' | cut -d' ' -f6- | tr '\n' ' ')")
grep -q 'GNU_RELRO' "$build/program-headers.txt" || problems+=("it has no RELRO segment")
grep -qE 'GNU_STACK.* RWE ' "$build/program-headers.txt" && problems+=("its stack is executable")
pie=no
if grep -q 'Elf file type is DYN' "$build/program-headers.txt"; then
  pie=yes
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "$build/dynamic.txt" || problems+=("its RELRO is not full (no BIND_NOW)")
fi
[ "$target" = mipsel ] || [ "$pie" = yes ] || problems+=("it is not a static PIE")
"$triplet-nm" "$program" >"$build/symbols.txt" 2>/dev/null || true
grep -q ' __stack_chk_fail$' "$build/symbols.txt" || problems+=("it has no stack protector")
if [ ${#problems[@]} -gt 0 ]; then
  printf 'small build (%s): %s\n' "$target" "${problems[@]}" >&2
  exit 1
fi
size=$(stat -c %s "$build/stripped/ddns-sync")
say "$(file -b "$program" | cut -d, -f1-2,4-5)"
say "static PIE: $pie; RELRO: $([ "$pie" = yes ] && echo full || echo "yes (a static executable binds nothing at run time)"); stack protector: strong; stack not executable"
say "stripped: $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.2f MiB", s / 1048576 }')), bound $bound bytes: $([ "$size" -le "$bound" ] && echo within || echo "OVER by $((size - bound))")"
say "where the bytes go (sections kept in the link, per archive; $build/ddns-sync.map):"
scripts/map-by-archive.sh "$build/ddns-sync.map" | sed 's/^/  /'
[ "$enforced" = no ] || [ "$size" -le "$bound" ] ||
  { say "the stripped file is over its bound of $bound bytes"; exit 1; }

# ---- tests ----------------------------------------------------------------------------
# skip_reasons DIR: each test of the last ctest run in DIR that skipped, with its reason.
skip_reasons() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/: Skipped$/ { getline reason; getline name
         sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
         printf "  skipped %s: %s\n", name, reason }' "$log"
}
status=0
case $target in
  x86_64)
    ddns_leave_long_waits "small build ($target)"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "${DDNS_CTEST_EXCLUDE[@]}" || status=$?
    skip_reasons "$build"
    ;;
  aarch64)
    # The test programs and stand-ins of this machine's ordinary build.
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_BUILD_TESTS=ON
    cmake --build build -j "$jobs"
    ddns_leave_long_waits "small build ($target)"
    DDNS_TEST_BINARY=$PWD/$program DDNS_TEST_RUNNER=$(command -v qemu-aarch64-static) \
      ctest --test-dir build -L program --output-on-failure -j "$jobs" "${DDNS_CTEST_EXCLUDE[@]}" || status=$?
    skip_reasons build
    ;;
  mipsel)
    DDNS_DEMO_BINARY=$PWD/$program DDNS_DEMO_RUNNER=$(command -v qemu-mipsel-static) scripts/demo.sh || status=$?
    ;;
esac
say "tests exit status $status, $(( $(date +%s) - start )) s in all"
exit "$status"

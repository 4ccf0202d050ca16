#!/usr/bin/env bash
# Builds the small build (cmake -DDDNS_SMALL_BUILD=ON: one statically linked file, with
# zlib, OpenSSL, c-ares and libcurl built from Debian's source packages) for one machine,
# checks that it loads nothing and keeps its hardening, that it stays within its size bound
# (ddns_small_bound in scripts/deps.sh) and that README.md's size table gives its size, that
# --version names the libraries built into it, and that the build printed no warning;
# prints its stripped size and where the bytes go, and tests it:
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
# runner: what runs the program on this machine (qemu's user-mode emulator for another);
# machine: the target as README.md's size table names it.
case $target in
  x86_64)
    ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}"
    build=build-small toolchain=() triplet=x86_64-linux-gnu runner=() machine=x86-64 ;;
  aarch64)
    ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}" "${DDNS_CROSS_PACKAGES[@]}"
    build=build-small-aarch64 toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake")
    triplet=aarch64-linux-gnu runner=("$(command -v qemu-aarch64-static)") machine=aarch64 ;;
  mipsel)
    ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}" "${DDNS_CROSS_PACKAGES[@]}"
    build=build-small-mipsel toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mipsel.cmake")
    triplet=mipsel-linux-gnu runner=("$(command -v qemu-mipsel-static)") machine=mipsel ;;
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
# The configure and build output is kept in BUILD_DIR/build.log too, for the warning check below.
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_SMALL_BUILD=ON -DDDNS_BUILD_TESTS=$tests \
  "${toolchain[@]}" 2>&1 | tee "$build/build.log"
cmake --build "$build" -j "$jobs" 2>&1 | tee -a "$build/build.log"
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
  printf "small build ($target): %s\n" "${problems[@]}" >&2
  exit 1
fi
size=$(stat -c %s "$build/stripped/ddns-sync")
mib() { awk -v s="$1" -v d="${2:-2}" 'BEGIN { printf "%." d "f MiB", s / 1048576 }'; }  # mib BYTES [DECIMALS]
say "$(file -b "$program" | cut -d, -f1-2,4-5)"
say "static PIE: $pie; RELRO: $([ "$pie" = yes ] && echo full || echo "yes (a static executable binds nothing at run time)"); stack protector: strong; stack not executable"
say "stripped: $size bytes ($(mib "$size")), bound $bound bytes ($(mib "$bound" 1)): $([ "$size" -le "$bound" ] && echo within || echo "OVER by $((size - bound))")"
say "where the bytes go (sections kept in the link, per archive; $build/ddns-sync.map):"
scripts/map-by-archive.sh "$build/ddns-sync.map" | sed 's/^/  /'
[ "$size" -le "$bound" ] || problems+=("the stripped file is over its bound of $bound bytes ($(mib "$bound" 1)) by $((size - bound)) bytes")

# ---- README.md's size table gives this size (to 0.1 MiB) and this bound ------------------
# Its row: | MACHINE | SIZE MiB | BOUND MiB | ...
row=$(awk -F'|' -v m="$machine" '$2 ~ "^ *" m " *$" { print; exit }' README.md)
documented=$(awk -F'|' '{ v = $3; sub(/^ */, "", v); sub(/ *MiB *$/, "", v); print v }' <<<"$row")
documented_bound=$(awk -F'|' '{ v = $4; sub(/^ */, "", v); sub(/ *MiB *$/, "", v); print v }' <<<"$row")
if [ -z "$row" ] || ! [[ $documented =~ ^[0-9]+\.[0-9]$ ]]; then
  problems+=("README.md's size table has no row '| $machine | N.N MiB | ...' (this build: $(mib "$size" 1))")
else
  # Within the rounding: at most half of 0.1 MiB (52429 bytes) from the size the table gives.
  if awk -v s="$size" -v d="$documented" 'BEGIN { exit !((s - d * 1048576) ^ 2 <= (0.05 * 1048576) ^ 2) }'; then
    say "README.md gives $documented MiB: it holds"
  else
    problems+=("README.md's size table gives $documented MiB for $machine, but the file is $size bytes: write $(mib "$size" 1)")
  fi
  [ "$documented_bound" = "$(mib "$bound" 1 | cut -d' ' -f1)" ] ||
    problems+=("README.md's size table gives the bound $documented_bound MiB for $machine, scripts/deps.sh $(mib "$bound" 1)")
fi

# ---- --version names the libraries built in, as scripts/build-small-libs.sh built them ----
version_text=$(${runner[@]+"${runner[@]}"} "$program" --version 2>&1) || true
say "--version:"
sed 's/^/  /' <<<"$version_text"
# Each library's line: "built in: NAME VERSION... (Debian source SOURCE)", SOURCE as its
# build took it (small-libs/install/sources).
libs=$(sed -n 's/^DDNS_SMALL_LIBS_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -s "$libs/install/sources" ] || problems+=("$libs/install/sources does not name the libraries' sources")
while read -r library source; do
  case $library in
    openssl) name=OpenSSL ;; curl) name=libcurl ;; *) name=$library ;;
  esac
  awk -v head="built in: $name " -v tail=" (Debian source $source)" '
    index($0, head) == 1 && length($0) > length(head tail) &&
      substr($0, length($0) - length(tail) + 1) == tail { found = 1 }
    END { exit !found }' <<<"$version_text" ||
    problems+=("--version does not name $name, built from Debian's source $source")
done < <(cat "$libs/install/sources" 2>/dev/null)

# ---- no warning -----------------------------------------------------------------------
if grep -E 'warning:|CMake Warning' "$build/build.log" >"$build/warnings.txt"; then
  problems+=("the build printed $(wc -l <"$build/warnings.txt") warning line(s): $(head -3 "$build/warnings.txt" | tr '\n' ' ')")
fi
if [ ${#problems[@]} -gt 0 ]; then
  printf "small build ($target): %s\n" "${problems[@]}" >&2
  exit 1
fi

# ---- tests ----------------------------------------------------------------------------
status=0
case $target in
  x86_64)
    ddns_leave_long_waits "small build ($target)"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "${DDNS_CTEST_EXCLUDE[@]}" || status=$?
    ddns_skip_reasons "$build"
    ;;
  aarch64)
    # The test programs and stand-ins of this machine's ordinary build.
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_BUILD_TESTS=ON
    cmake --build build -j "$jobs"
    ddns_leave_long_waits "small build ($target)"
    DDNS_TEST_BINARY=$PWD/$program DDNS_TEST_RUNNER=${runner[0]} \
      ctest --test-dir build -L program --output-on-failure -j "$jobs" "${DDNS_CTEST_EXCLUDE[@]}" || status=$?
    ddns_skip_reasons build
    ;;
  mipsel)
    DDNS_DEMO_BINARY=$PWD/$program DDNS_DEMO_RUNNER=${runner[0]} scripts/demo.sh || status=$?
    ;;
esac
say "tests exit status $status, $(( $(date +%s) - start )) s in all"
exit "$status"

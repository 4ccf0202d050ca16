#!/usr/bin/env bash
# Builds the small build (cmake -DDDNS_SMALL_BUILD=ON: a minimal static libcurl from
# Debian's source package, static OpenSSL, zlib, nghttp2 and libstdc++) in build-small
# and runs the whole test suite against it. Also checks that the binary loads nothing
# but libc, libm and the loader. The static libcurl is kept in build-small/small-curl,
# so a second run rebuilds only what changed. Usage: scripts/small-build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# The deb-src entries first, so that one apt-get update serves both.
ddns_add_source_entries
ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}"

build=build-small
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_SMALL_BUILD=ON
cmake --build "$build" -j "$jobs"

echo "ldd $build/ddns-sync:"
ldd "$build/ddns-sync" | tee "$build/ldd.txt"
unexpected=$(awk '$1 !~ /^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|\/lib64\/ld-linux-x86-64\.so\.2|\/lib\/ld-linux-aarch64\.so\.1)$/' "$build/ldd.txt")
if [ -n "$unexpected" ]; then
  echo "small build: the binary loads more than libc, libm and the loader:" >&2
  echo "$unexpected" >&2
  exit 1
fi

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
echo "small build: ctest exit status $status, $(( $(date +%s) - start )) s in all"
exit "$status"

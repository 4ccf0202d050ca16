#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# end-to-end suite, then (unless DDNS_QUICK is set) the same suite against the
# small build, the tests that run the program against its aarch64 build under
# qemu, the image of both builds run with podman and the Kubernetes manifests (checked
# and played), the demo with its mipsel build under qemu, the suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the
# fuzzers for a bounded time, the demo, the package and the benchmark's smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
if [ -n "${DDNS_QUICK:-}" ]; then
  ddns_install_deps
else
  # Everything the full run needs, in one install with one apt-get update: the scripts
  # below then find nothing missing. The small build's deb-src entries come first.
  ddns_add_source_entries
  ddns_install_deps "${DDNS_SMALL_PACKAGES[@]}" "${DDNS_CROSS_PACKAGES[@]}" "${DDNS_FUZZ_PACKAGES[@]}" \
    "${DDNS_BENCH_PACKAGES[@]}" "${DDNS_PACKAGING_PACKAGES[@]}" "${DDNS_IMAGE_PACKAGES[@]}" "${DDNS_IMAGE_TEST_PACKAGES[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n==== %s\n' "$*"; }

step "build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=$?
ddns_skip_reasons build
[ "$status" -eq 0 ] || exit "$status"

if [ -n "${DDNS_QUICK:-}" ]; then
  exit 0
fi

step "small build"
scripts/small-build.sh

step "small build for aarch64: the tests that run the program, under qemu"
scripts/small-build.sh --target aarch64

step "image: x86-64 and aarch64 with podman, and the Kubernetes manifests"
tests/image/image-test.sh

step "small build for mipsel: the demo, under qemu"
scripts/small-build.sh --target mipsel

step "sanitizers"
scripts/sanitize.sh

step "fuzzing"
scripts/fuzz.sh

step "demo"
scripts/demo.sh

step "package"
scripts/package.sh

step "benchmark smoke run"
bench/run.sh --smoke

step "instructions per pass against the floor"
bench/run.sh --check-instructions --no-build

echo
echo "all checks passed"

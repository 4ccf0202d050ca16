#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by the other scripts; runs apt-get only as root and only when needed.
set -euo pipefail

DDNS_PACKAGES=(g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libgtest-dev googletest zlib1g-dev tinyproxy openssl ca-certificates curl jq valgrind)
# Only for bench/run.sh: its measuring tools, the namespace tools and the peer it measures
# against (Debian's generic dynamic-DNS client).
DDNS_BENCH_PACKAGES=(time valgrind curl inadyn iproute2)
# Only for the small build (scripts/build-small-curl.sh): Debian's source tools and the
# static archives it links.
DDNS_SMALL_PACKAGES=(dpkg-dev libnghttp2-dev)
# Only for scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes.
DDNS_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

ddns_install_deps() {
  local missing=() p
  for p in "${DDNS_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

#!/usr/bin/env bash
# The Debian packages the build, the tests and the other scripts need, and a function
# that installs the missing ones. Sourced by the other scripts; runs apt-get only as
# root and only when something is missing.
#
#   scripts/deps.sh [PACKAGE...]    installs what is missing of the base list and of
#                                   the packages named (e.g. debhelper lintian)
#
# The base list is the Build-Depends of debian/control (so that `apt-get build-dep ./`
# installs the same), without debhelper, plus the tools of the tests and the demo.
set -euo pipefail

# The package names of Build-Depends: versions, architectures and build profiles
# dropped, the first of alternatives taken; debhelper-compat is provided by debhelper.
ddns_build_depends() {
  local control
  control="$(dirname "${BASH_SOURCE[0]}")/../debian/control"
  awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
       on && /^[ \t]/ { print; next }
       { on = 0 }' "$control" |
    tr ',' '\n' |
    sed -e 's/|.*//' -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/[[:space:]]//g' |
    sed -e '/^$/d' -e 's/^debhelper-compat$/debhelper/'
}

# The base list: what the build (the man page with scdoc included) and its tests need,
# and the tools of the demo and the tests (curl, jq, the CA bundle, GoogleTest's sources).
# debhelper, which only the package build uses, is in the packaging list.
mapfile -t DDNS_PACKAGES < <(ddns_build_depends | grep -vx debhelper)
DDNS_PACKAGES+=(make googletest ca-certificates curl jq)
# Only for scripts/package.sh: debhelper and dpkg-buildpackage (dpkg-dev) for the
# package build, lintian for its checks, ip (iproute2) for the interface check.
DDNS_PACKAGING_PACKAGES=(debhelper dpkg-dev lintian iproute2)
# Only for bench/run.sh: its measuring tools, the namespace tools and the peer it measures
# against (Debian's generic dynamic-DNS client).
DDNS_BENCH_PACKAGES=(time valgrind curl inadyn iproute2)
# Only for the small build (scripts/build-small-libs.sh): Debian's source tools (it builds
# zlib, OpenSSL, c-ares and libcurl from Debian's sources) and the tools of its checks
# (chroot for the empty-root run is in coreutils; file and readelf tell what was linked).
DDNS_SMALL_PACKAGES=(dpkg-dev file binutils)
# Only for the small build's other machines (scripts/small-build.sh --target aarch64 or
# mipsel): Debian's cross toolchains and qemu's user-mode emulators, which run the cross
# builds' configure checks, the test suite and the demo; LLVM's linker (lld) links the
# aarch64 static PIE with its relocations packed.
DDNS_CROSS_PACKAGES=(crossbuild-essential-arm64 crossbuild-essential-mipsel qemu-user-static lld)
# Only for scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes.
DDNS_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Only for scripts/image.sh and tests/image-test.sh: Debian's podman, with runc (the
# runtime that works where no systemd manages the cgroups) and catatonit (from which
# podman builds the pause image of `podman kube play` itself, with no registry); the test
# reads the manifests with PyYAML. Node's npm (for the Kubernetes schema validators) is
# installed by the test only where there is no npm at all: a Node.js of another origin
# may already bring one.
DDNS_IMAGE_PACKAGES=(podman runc catatonit)
DDNS_IMAGE_TEST_PACKAGES=(python3-yaml iproute2 qemu-user-static)
DDNS_NPM_PACKAGES=(nodejs npm)

# ddns_small_bound TARGET: the stripped size, in bytes, that the small build for TARGET
# (x86_64, aarch64, mipsel) should stay within: 2.5 MiB, 3 MiB on mipsel.
ddns_small_bound() {
  case $1 in
    mipsel) echo $((3 * 1024 * 1024)) ;;
    *) echo $((5 * 1024 * 1024 / 2)) ;;
  esac
}

# The tests that wait out a real default bound (60 s of the lookup and of the DNS API
# exchange, 30 s of the resolver and of a stalled first source's share of the lookup).
# The first suite of a full run runs them; a suite that runs them again on another build
# calls ddns_leave_long_waits first and passes "${DDNS_CTEST_EXCLUDE[@]}" to ctest
# (DDNS_LONG_WAITS=1 keeps them in).
DDNS_LONG_WAIT_TESTS=(
  Faults.StalledLookupIsBoundedAndTheRunEnds
  Sources.StalledFirstSourceLeavesTheSecondItsShare
  Hostile.TricklingApiEndsWithinAMinuteWithoutHttpTimeout
  DeadResolver.EveryExchangeEndsWithinItsBoundPlusASecond
)
DDNS_CTEST_EXCLUDE=()
ddns_leave_long_waits() {  # ddns_leave_long_waits SUITE: sets DDNS_CTEST_EXCLUDE and says so
  DDNS_CTEST_EXCLUDE=()
  [ -z "${DDNS_LONG_WAITS:-}" ] || return 0
  local pattern
  pattern=$(IFS='|'; echo "${DDNS_LONG_WAIT_TESTS[*]}")
  DDNS_CTEST_EXCLUDE=(-E "^(${pattern//./\\.})\$")
  echo "$1: left to the first suite (DDNS_LONG_WAITS=1 runs them here too): ${DDNS_LONG_WAIT_TESTS[*]}"
}

# apt-get update runs at most once for a script and the scripts it starts: after it,
# DDNS_APT_UPDATED is set in the environment. DDNS_APT_STALE is set when apt's sources
# changed since (see ddns_add_source_entries), which makes the next install update.
ddns_install_only() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && [ -z "${DDNS_APT_STALE:-}" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing[@]} -gt 0 ]; then
      echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    else
      echo "apt's package lists need an update (run as root, or run apt-get update)" >&2
    fi
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${DDNS_APT_UPDATED:-}" ] || [ -n "${DDNS_APT_STALE:-}" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    export DDNS_APT_UPDATED=1
    unset DDNS_APT_STALE
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs what is missing of the base list and of the packages named.
ddns_install_deps() {
  ddns_install_only "${DDNS_PACKAGES[@]}" "$@"
}

# The newest source of curl that apt offers; "" when none is known.
ddns_curl_source_version() {
  ddns_source_versions curl | head -1
}

# The versions of a source package that apt offers, the newest first.
ddns_source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | awk '$1 == "Version:" {print $2}' | sort -urV
}

# The small build fetches Debian's source of curl. When apt knows none, this adds
# deb-src entries for the same mirrors, suites and keys as the deb entries (as root),
# in /etc/apt/sources.list.d/ddns-sync-src.sources (or .list beside a sources.list),
# and marks apt's lists as stale, so that the next ddns_install_only updates them.
ddns_add_source_entries() {
  [ -n "$(ddns_curl_source_version)" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt has no deb-src entries for curl; run as root once to add them" >&2
    return 1
  fi
  local list=/etc/apt/sources.list.d/ddns-sync-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*\bdeb\b.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  elif [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/ddns-sync-src.list
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$list"
  else
    echo "no apt sources to derive deb-src entries from" >&2
    return 1
  fi
  echo "added $list"
  export DDNS_APT_STALE=1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  ddns_install_deps "$@"
fi

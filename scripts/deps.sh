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
# With --build-only, those the tests alone need (marked <!nocheck>) are left out too.
ddns_build_depends() {
  local control
  control="$(dirname "${BASH_SOURCE[0]}")/../debian/control"
  awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
       on && /^[ \t]/ { print; next }
       { on = 0 }' "$control" |
    tr ',' '\n' |
    if [ "${1:-}" = --build-only ]; then grep -v '<!nocheck>'; else cat; fi |
    sed -e 's/|.*//' -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/[[:space:]]//g' |
    sed -e '/^$/d' -e 's/^debhelper-compat$/debhelper/'
}

# The base list: what the build (the man page with scdoc included) and its tests need,
# and the tools of the tests (curl, jq, the CA bundle, GoogleTest's sources). The tests'
# proxy is tinyproxy-bin: tinyproxy's program without the service that the package
# tinyproxy would install, enable and start on the machine. debhelper, which only the
# package build uses, is in the packaging list.
mapfile -t DDNS_PACKAGES < <(ddns_build_depends | grep -vx debhelper)
DDNS_PACKAGES+=(make googletest ca-certificates curl jq)
# Only what scripts/demo.sh uses: the build, GoogleTest and zlib (its stand-in is built
# with the tests' support code), the CA bundle, and curl and jq, with which it asks the
# stand-in what it saw.
mapfile -t DDNS_DEMO_PACKAGES < <(ddns_build_depends --build-only | grep -vx debhelper)
DDNS_DEMO_PACKAGES+=(make libgtest-dev googletest zlib1g-dev ca-certificates curl jq)
# Only for scripts/package.sh: debhelper and dpkg-buildpackage (dpkg-dev) for the
# package build, lintian for its checks, ip (iproute2) for the interface check, and
# File::FcntlLock (libfile-fcntllock-perl), with which it takes dpkg's lock while it
# copies dpkg's state for its throw-away root.
DDNS_PACKAGING_PACKAGES=(debhelper dpkg-dev lintian iproute2 libfile-fcntllock-perl)
# Only for bench/run.sh: its measuring tools, the namespace tools and the peers it measures
# against (Debian's generic dynamic-DNS clients; ddclient's https needs IO::Socket::SSL, which
# it only recommends).
DDNS_BENCH_PACKAGES=(time valgrind curl inadyn ddclient libio-socket-ssl-perl iproute2)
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
# (x86_64, aarch64, mipsel) must stay within: 3.3 MiB, 3.1 MiB on aarch64, 3 MiB on
# mipsel. They are what the files measure with the static C library in them (0.6 to
# 0.8 MiB of each, which nothing of ours makes smaller), with a margin of 0.1 to 0.2 MiB.
# scripts/small-build.sh fails over them and checks that README.md's table gives them;
# bench/run.sh prints the x86-64 one.
ddns_small_bound() {
  case $1 in
    x86_64) echo $((33 * 1024 * 1024 / 10)) ;;
    aarch64) echo $((31 * 1024 * 1024 / 10)) ;;
    mipsel) echo $((3 * 1024 * 1024)) ;;
    *) echo "ddns_small_bound: unknown target $1" >&2; return 1 ;;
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

# ddns_skip_reasons BUILD_DIR: each test of the last ctest run in BUILD_DIR that was
# skipped, with the reason it gave (GoogleTest prints it between "FILE:LINE: Skipped" and
# "[  SKIPPED ] NAME"); ctest itself names skipped tests without their reasons.
ddns_skip_reasons() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[^ ].*:[0-9]+: Skipped$/ { reading = 1; reason = ""; next }
       reading && /^\[  SKIPPED \] / {
         name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
         printf "  skipped %s: %s\n", name, reason == "" ? "(it gave no reason)" : reason
         reading = 0; next }
       reading { reason = reason == "" ? $0 : reason "; " $0 }' "$log"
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
  for p in "${missing[@]}"; do ddns_preseed "$p"; done
  # The scripts install tools, never a service to run: while apt-get installs, a policy-rc.d
  # forbids every start (invoke-rc.d and deb-systemd-invoke ask it), unless the machine has
  # one of its own, which is then left as it is.
  local policy=/usr/sbin/policy-rc.d ours="" status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# ddns-sync scripts: no service starts while they install packages\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    ours=1
  fi
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$ours" ] || rm -f "$policy"
  return $status
}

# ddns_preseed PACKAGE: the debconf answers for a package that asks questions at install.
# ddclient (a peer of the benchmark, which runs it by hand with its own files, inside its
# namespace only) is told to run on demand, not as a daemon: its postinst then installs
# its service disabled and starts nothing, and writes an /etc/ddclient.conf without hosts.
ddns_preseed() {
  case $1 in
    ddclient)
      debconf-set-selections <<'EOF'
ddclient ddclient/service select other
ddclient ddclient/server string
ddclient ddclient/protocol select dyndns2
ddclient ddclient/names string
ddclient ddclient/username string
ddclient ddclient/password password
ddclient ddclient/password-repeat password
ddclient ddclient/method select Network interface
ddclient ddclient/interface string lo
ddclient ddclient/run_mode select On PPP connect
ddclient ddclient/fetchhosts select Manually
EOF
      ;;
  esac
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

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by the other scripts; runs apt-get only as root and only when needed.
#
# What the build needs is the Build-Depends of debian/control (so that
# `apt-get build-dep ./` installs the same); the scripts' own tools are added here.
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

mapfile -t DDNS_PACKAGES < <(ddns_build_depends)
# The scripts' tools: the demo and tests (curl, jq, the CA bundle, GoogleTest's
# sources), the package's checks (lintian; dpkg-buildpackage is in dpkg-dev).
DDNS_PACKAGES+=(make googletest ca-certificates curl jq dpkg-dev lintian)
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
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

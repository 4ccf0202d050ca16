#!/usr/bin/env bash
# Builds the minimal static libcurl of the small build (cmake -DDDNS_SMALL_BUILD=ON) from
# Debian's own source package of curl, Debian's patches included:
#
#   scripts/build-small-curl.sh OUT_DIR
#
# The library goes to OUT_DIR/install (lib/libcurl.a, include/curl/). It speaks HTTP and
# HTTPS only, through proxies too, with OpenSSL, zlib and HTTP/2 (nghttp2); no other
# protocol and no LDAP, SSH, GSSAPI, IDN, PSL, brotli or zstd. Its default roots are
# Debian's (/etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs), as in Debian's libcurl.
# Names are resolved as in Debian's libcurl too: by the threaded resolver (getaddrinfo in
# a thread of its own; no c-ares), whose wait the program leaves behind at the bound of
# each exchange (CURLOPT_QUICK_EXIT, in every libcurl from 7.87.0 on).
#
# A second run with the same source and the same settings does nothing (OUT_DIR/install
# carries a stamp of both). Fetching the source needs the deb-src lines of the machine's
# Debian mirror: when apt has none, the script adds them (as root) beside the deb lines,
# in /etc/apt/sources.list.d/ddns-sync-src.sources, and runs apt-get update once
# (scripts/deps.sh does both). It installs only what it needs itself (DDNS_SMALL_PACKAGES).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
. "$ROOT/scripts/deps.sh"
ddns_add_source_entries
ddns_install_only "${DDNS_SMALL_PACKAGES[@]}"

log() { printf 'small curl: %s\n' "$*" >&2; }

# Everything that decides what the library is; a change rebuilds it.
CURL_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF
  -DHTTP_ONLY=ON
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DCURL_USE_OPENSSL=ON
  -DOPENSSL_USE_STATIC_LIBS=ON
  -DUSE_NGHTTP2=ON
  -DNGHTTP2_LIBRARY=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libnghttp2.a
  -DCURL_ZLIB=ON
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DENABLE_THREADED_RESOLVER=ON
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
  -DCURL_CA_PATH=/etc/ssl/certs
)

# ---- the source package ---------------------------------------------------------------

VERSION=$(ddns_curl_source_version)
[ -n "$VERSION" ] || { log "apt knows no source package of curl"; exit 1; }
SRC=$OUT/curl-$VERSION
STAMP_TEXT="curl $VERSION; $(printf '%s ' "${CURL_OPTIONS[@]}")"

if [ -f "$OUT/install/stamp" ] && [ "$(cat "$OUT/install/stamp")" = "$STAMP_TEXT" ] &&
  [ -f "$OUT/install/lib/libcurl.a" ]; then
  exit 0
fi

if [ ! -f "$SRC/.unpacked" ]; then
  log "fetching Debian's source of curl $VERSION"
  rm -rf "$OUT/fetch" "$SRC"
  mkdir -p "$OUT/fetch"
  # apt-get source unpacks with dpkg-source and applies Debian's patches.
  (cd "$OUT/fetch" && apt-get source -qq "curl=$VERSION" >"$OUT/fetch.log" 2>&1) ||
    { cat "$OUT/fetch.log" >&2; exit 1; }
  mv "$OUT/fetch/curl-${VERSION%%-*}" "$SRC"
  rm -rf "$OUT/fetch"
  touch "$SRC/.unpacked"
fi

# ---- build ------------------------------------------------------------------------------

log "building curl $VERSION into $OUT/install"
rm -rf "$OUT/build" "$OUT/install"
cmake -S "$SRC" -B "$OUT/build" -DCMAKE_INSTALL_PREFIX="$OUT/install" -DCMAKE_INSTALL_LIBDIR=lib \
  "${CURL_OPTIONS[@]}" >"$OUT/configure.log" 2>&1 || { tail -40 "$OUT/configure.log" >&2; exit 1; }
cmake --build "$OUT/build" -j "$(nproc 2>/dev/null || echo 2)" >"$OUT/build.log" 2>&1 ||
  { tail -40 "$OUT/build.log" >&2; exit 1; }
cmake --install "$OUT/build" >"$OUT/install.log" 2>&1 || { tail -20 "$OUT/install.log" >&2; exit 1; }
printf '%s' "$STAMP_TEXT" >"$OUT/install/stamp"
log "done: $OUT/install/lib/libcurl.a"

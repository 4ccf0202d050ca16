#!/usr/bin/env bash
# Builds the static libraries of the small build (cmake -DDDNS_SMALL_BUILD=ON) for one
# machine from Debian's own source packages, Debian's patches included: zlib, OpenSSL,
# c-ares and libcurl.
#
#   scripts/build-small-libs.sh OUT_DIR [TARGET]     TARGET: x86_64 (default), aarch64, mipsel
#
# The libraries go to OUT_DIR/install (lib/*.a, include/), and OUT_DIR/install/sources names
# the Debian source each was built from ("openssl 3.0.11-1~deb12u2", one a line), which the
# small build's --version prints. x86_64 is built with this
# machine's compiler, aarch64 and mipsel with Debian's cross toolchains
# (crossbuild-essential-arm64, crossbuild-essential-mipsel); everything is size-optimised
# (-Os) and split into one section per function and object, so that the final link drops
# what the program does not use, and C code gets no unwind tables. The objects carry GCC's
# intermediate code beside their machine code (-flto -ffat-lto-objects): the program's
# link optimises them as a whole where GCC's linker plugin runs (the GNU linker of x86_64
# and mipsel; LLVM's linker, which links aarch64, takes the machine code), while the test
# programs, linked without -flto, use the machine code.
#   zlib     as it is (gzip answers);
#   OpenSSL  a TLS 1.2/1.3 client of today's defaults: assembly and error texts kept; no
#            legacy provider, engines, loadable modules, DTLS, SRP, compression, SSL 3,
#            TLS 1.0/1.1, nor the ciphers, hashes and curves nothing negotiates; its
#            configuration file is Debian's (/usr/lib/ssl/openssl.cnf);
#   c-ares   name resolution of its own (/etc/resolv.conf, /etc/hosts), so that the
#            program needs no NSS module of the C library; libcurl drives it within the
#            bound of each exchange, as it leaves the threaded resolver of the ordinary
#            build behind (CURLOPT_QUICK_EXIT) there. libcurl always passes the port as a
#            number (ARES_AI_NUMERICSERV), so ares_getaddrinfo's look-up of a service
#            name (getservbyname_r, which drags the C library's NSS and its static
#            dlopen into the file) is cut from its source: a name given as a service
#            still fails with ARES_ESERVICE unless it is a number;
#   libcurl  HTTP and HTTPS only, through proxies too, with OpenSSL, zlib and c-ares; no
#            HTTP/2, other protocol, LDAP, SSH, GSSAPI, NTLM, IDN, PSL, brotli or zstd, no
#            cookies, HSTS, alt-svc, netrc or MIME. Its default roots are Debian's
#            (/etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs).
#
# A second run with the same sources and the same settings does nothing (each library's
# install carries a stamp of both). Fetching the sources needs the deb-src lines of the
# machine's Debian mirror: when apt has none, the script adds them (as root) beside the
# deb lines, in /etc/apt/sources.list.d/ddns-sync-src.sources, and runs apt-get update
# once (scripts/deps.sh does both). It installs only what it needs itself
# (DDNS_SMALL_PACKAGES, and DDNS_CROSS_PACKAGES for a cross target).
set -euo pipefail
# The whole script is one block, read before it runs: an edit of this file while a build
# goes on cannot change what that build does.
{
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 OUT_DIR [x86_64|aarch64|mipsel]" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
TARGET=${2:-x86_64}
. "$ROOT/scripts/deps.sh"
ddns_add_source_entries
case $TARGET in
  x86_64) TRIPLET=x86_64-linux-gnu OPENSSL_TARGET=linux-x86_64 ;;
  aarch64) TRIPLET=aarch64-linux-gnu OPENSSL_TARGET=linux-aarch64 ;;
  mipsel) TRIPLET=mipsel-linux-gnu OPENSSL_TARGET=linux-mips32 ;;
  *) echo "unknown target: $TARGET (x86_64, aarch64 or mipsel)" >&2; exit 2 ;;
esac
if [ "$TARGET" = x86_64 ]; then
  ddns_install_only "${DDNS_SMALL_PACKAGES[@]}"
else
  ddns_install_only "${DDNS_SMALL_PACKAGES[@]}" "${DDNS_CROSS_PACKAGES[@]}"
fi
[ "$TARGET" != x86_64 ] || [ "$(uname -m)" = x86_64 ] ||
  { echo "the x86_64 target is built on an x86_64 machine only" >&2; exit 2; }

log() { printf 'small libs (%s): %s\n' "$TARGET" "$*" >&2; }
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6

# gcc-ar and gcc-ranlib index the intermediate code of the archives' objects too.
export CC=$TRIPLET-gcc AR=$TRIPLET-gcc-ar RANLIB=$TRIPLET-gcc-ranlib
# Position-independent code, so that x86_64 and aarch64 link as static PIE; mipsel links
# a plain static executable, so its code is made for an executable only, with direct calls
# (-mno-shared -mplt, in place of MIPS's default position-independent code), for Debian's
# own baseline, MIPS32 release 2 (else OpenSSL's Configure picks MIPS II): with the
# program's own code made the same way, a tenth of the file less.
CODE_MODEL=-fPIE PIC=ON
[ "$TARGET" != mipsel ] || CODE_MODEL="-march=mips32r2 -mno-shared -mplt" PIC=OFF
COMMON_CFLAGS="-Os -flto -ffat-lto-objects $CODE_MODEL -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -fstack-protector-strong -D_FORTIFY_SOURCE=2"
# OpenSSL's Configure adds -Wa,--noexecstack for its assembly; the others get it here (in
# CFLAGS, which CMake takes as CMAKE_C_FLAGS), so that every object carries the same
# assembler options, once, into the program's link-time optimisation (objects whose
# options differ make GCC drop them all, with a warning).
NOEXECSTACK=-Wa,--noexecstack
export CFLAGS="$COMMON_CFLAGS $NOEXECSTACK"
PREFIX=$OUT/install
mkdir -p "$PREFIX" "$OUT/src"

# cmake for the target: the project's toolchain file for a cross target.
# Code for an executable only cannot make the machine's default (PIE) test programs of the
# configure checks.
LINK_FLAGS=""
[ "$PIC" = ON ] || LINK_FLAGS=-no-pie
export LDFLAGS=$LINK_FLAGS
TARGET_CMAKE=(-DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_EXE_LINKER_FLAGS="$LINK_FLAGS" -DCMAKE_C_FLAGS_MINSIZEREL="$COMMON_CFLAGS"
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_AR="$(command -v "$AR")" -DCMAKE_RANLIB="$(command -v "$RANLIB")"
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_PREFIX_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF)
[ "$TARGET" = x86_64 ] || TARGET_CMAKE+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$TARGET.cmake")

OPENSSL_OPTIONS=(
  no-shared no-tests no-module no-dso no-engine no-legacy no-dtls no-srp no-comp
  no-ssl3 no-tls1 no-tls1_1 no-ssl-trace no-ui-console no-filenames
  no-aria no-bf no-blake2 no-camellia no-cast no-cmac no-cms no-ct no-des no-dsa no-ec2m
  no-gost no-idea no-md4 no-mdc2 no-ocb no-ocsp no-rc2 no-rc4 no-rc5 no-rmd160 no-scrypt
  no-seed no-siphash no-sm2 no-sm3 no-sm4 no-srtp no-ts no-whirlpool no-cmp no-nextprotoneg
  no-dh no-multiblock no-rfc3779 no-siv no-async
  --openssldir=/usr/lib/ssl
)
[ "$PIC" = ON ] || OPENSSL_OPTIONS+=(no-pic)
CURL_OPTIONS=(
  -DCMAKE_POSITION_INDEPENDENT_CODE=$PIC
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF
  -DHTTP_ONLY=ON
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_MIME=ON
  -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_CRYPTO_AUTH=ON
  -DCURL_DISABLE_NTLM=ON
  -DCURL_DISABLE_SHUFFLE_DNS=ON
  -DCURL_DISABLE_PROGRESS_METER=ON
  -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_USE_OPENSSL=ON
  -DOPENSSL_USE_STATIC_LIBS=ON
  -DOPENSSL_ROOT_DIR="$PREFIX"
  -DUSE_NGHTTP2=OFF
  -DCURL_ZLIB=ON
  -DZLIB_ROOT="$PREFIX"
  -DENABLE_ARES=ON
  -DCARES_INCLUDE_DIR="$PREFIX/include"
  -DCARES_LIBRARY="$PREFIX/lib/libcares.a"
  -DENABLE_THREADED_RESOLVER=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
  -DCURL_CA_PATH=/etc/ssl/certs
)

# fetch PACKAGE: unpacks Debian's newest source of PACKAGE that the mirror serves into
# $OUT/src/PACKAGE-VERSION (Debian's patches applied); sets SRC and VERSION.
fetch() {
  local package=$1 v dir
  SRC="" VERSION=""
  for v in $(ddns_source_versions "$package"); do
    # (an epoch's colon is left out of the directory's name: make takes it for a rule)
    SRC=$OUT/src/$package-${v//:/_} VERSION=$v
    [ -f "$SRC/.unpacked" ] && return 0
    rm -rf "$OUT/src/fetch" && mkdir -p "$OUT/src/fetch"
    # apt-get source unpacks with dpkg-source and applies Debian's patches. A version
    # that apt lists but the mirror no longer serves is passed over.
    if (cd "$OUT/src/fetch" && apt-get source -qq "$package=$v" >"$OUT/src/$package.log" 2>&1); then
      dir=$(find "$OUT/src/fetch" -mindepth 1 -maxdepth 1 -type d | head -1)
      rm -rf "$SRC"
      mv "$dir" "$SRC"
      rm -rf "$OUT/src/fetch"
      touch "$SRC/.unpacked"
      log "fetched Debian's source of $package $v"
      return 0
    fi
  done
  rm -rf "$OUT/src/fetch"
  SRC="" VERSION=""
  log "no source of $package could be fetched (see $OUT/src/$package.log)"
  return 1
}

# up_to_date NAME STAMP_TEXT: whether NAME was built from exactly this.
up_to_date() { [ -f "$PREFIX/stamp-$1" ] && [ "$(cat "$PREFIX/stamp-$1")" = "$2" ]; }
# run_logged NAME STEP COMMAND...: runs COMMAND with its output in $OUT/NAME-STEP.log.
run_logged() {
  local name=$1 step=$2; shift 2
  "$@" >"$OUT/$name-$step.log" 2>&1 || { tail -40 "$OUT/$name-$step.log" >&2; log "$name: $step failed"; exit 1; }
}
# Each library's stamp includes those it is built on, so a new zlib or OpenSSL rebuilds
# libcurl too. SOURCES: "LIBRARY DEBIAN_VERSION" of each, for install/sources.
DEPENDS=""
SOURCES=""

# ---- zlib -------------------------------------------------------------------------------
fetch zlib
stamp="zlib $VERSION; $TARGET; $CFLAGS"
if ! up_to_date zlib "$stamp" || [ ! -f "$PREFIX/lib/libz.a" ]; then
  log "building zlib $VERSION"
  rm -rf "$OUT/zlib-build" && cp -a "$SRC" "$OUT/zlib-build"
  (cd "$OUT/zlib-build" && run_logged zlib configure ./configure --static --prefix="$PREFIX" --libdir="$PREFIX/lib" &&
    run_logged zlib build make -j "$jobs" libz.a && run_logged zlib install make install)
  printf '%s' "$stamp" >"$PREFIX/stamp-zlib"
fi
DEPENDS+="$stamp; "
SOURCES+="zlib $VERSION"$'\n'

# ---- OpenSSL ----------------------------------------------------------------------------
fetch openssl
stamp="openssl $VERSION; $TARGET; $COMMON_CFLAGS; ${OPENSSL_OPTIONS[*]}"
if ! up_to_date openssl "$stamp" || [ ! -f "$PREFIX/lib/libssl.a" ]; then
  log "building OpenSSL $VERSION"
  rm -rf "$OUT/openssl-build" && mkdir -p "$OUT/openssl-build"
  # Configure takes CC and CFLAGS from the environment in place of its own -O3 and so on;
  # its assembly is kept.
  (cd "$OUT/openssl-build" && export CFLAGS=$COMMON_CFLAGS &&
    run_logged openssl configure perl "$SRC/Configure" "$OPENSSL_TARGET" --prefix="$PREFIX" --libdir=lib \
      "${OPENSSL_OPTIONS[@]}" &&
    run_logged openssl build make -j "$jobs" build_libs &&
    run_logged openssl install make install_dev)
  printf '%s' "$stamp" >"$PREFIX/stamp-openssl"
fi
DEPENDS+="$stamp; "
SOURCES+="openssl $VERSION"$'\n'

# ---- c-ares -----------------------------------------------------------------------------
fetch c-ares
# The service name look-up of ares_getaddrinfo (see above), cut from a copy of the source.
CARES_CUT='s/port = lookup_service(service, 0);/port = 0;/'
stamp="c-ares $VERSION; $TARGET; $CFLAGS; $CARES_CUT"
if ! up_to_date c-ares "$stamp" || [ ! -f "$PREFIX/lib/libcares.a" ]; then
  log "building c-ares $VERSION"
  rm -rf "$OUT/c-ares-build" "$OUT/c-ares-src" && cp -a "$SRC" "$OUT/c-ares-src"
  sed -i "$CARES_CUT" "$OUT/c-ares-src/src/lib/ares_getaddrinfo.c"
  grep -q 'lookup_service(' "$OUT/c-ares-src/src/lib/ares_getaddrinfo.c" &&
    ! grep -q 'port = lookup_service' "$OUT/c-ares-src/src/lib/ares_getaddrinfo.c" ||
    { log "c-ares $VERSION: its service look-up is not where it was"; exit 1; }
  run_logged c-ares configure cmake -S "$OUT/c-ares-src" -B "$OUT/c-ares-build" "${TARGET_CMAKE[@]}" \
    -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_STATIC_PIC=$PIC -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
  run_logged c-ares build cmake --build "$OUT/c-ares-build" -j "$jobs"
  run_logged c-ares install cmake --install "$OUT/c-ares-build"
  printf '%s' "$stamp" >"$PREFIX/stamp-c-ares"
fi
DEPENDS+="$stamp; "
SOURCES+="c-ares $VERSION"$'\n'

# ---- libcurl ----------------------------------------------------------------------------
fetch curl
stamp="curl $VERSION; $TARGET; $CFLAGS; ${CURL_OPTIONS[*]}; on $DEPENDS"
if ! up_to_date curl "$stamp" || [ ! -f "$PREFIX/lib/libcurl.a" ]; then
  log "building curl $VERSION"
  rm -rf "$OUT/curl-build"
  run_logged curl configure cmake -S "$SRC" -B "$OUT/curl-build" "${TARGET_CMAKE[@]}" "${CURL_OPTIONS[@]}"
  run_logged curl build cmake --build "$OUT/curl-build" -j "$jobs"
  run_logged curl install cmake --install "$OUT/curl-build"
  printf '%s' "$stamp" >"$PREFIX/stamp-curl"
fi
SOURCES+="curl $VERSION"$'\n'
# (not rewritten when it holds the same, so that nothing reading it is made out of date)
[ "$(cat "$PREFIX/sources" 2>/dev/null)" = "${SOURCES%$'\n'}" ] || printf '%s' "$SOURCES" >"$PREFIX/sources"
log "up to date in $PREFIX"
exit 0
}

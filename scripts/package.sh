#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) and checks what is in it: the binary, the
# example config and the README in /opt/ddns-sync, the systemd units, the sysusers.d
# file, the maintainer scripts and the control fields. Then it runs the packaged
# binary once and, where systemd-analyze exists, verifies the packaged units.
#
#   ./scripts/package.sh        (DDNS_BUILD_DIR picks the build directory, default build)
#
# Exit status 0 when the package is complete; 1, naming what is wrong, otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ddns_install_deps

build=${DDNS_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/ddns-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

problems=()
problem() {
  problems+=("$*")
  echo "  MISSING/WRONG: $*"
}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "configure failed"; exit 1; }
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "no $build/CPackConfig.cmake: CMakeLists.txt must include(cmake/packaging.cmake)"
  exit 1
fi
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; echo "build failed"; exit 1; }

rm -f "$build"/ddns-sync_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
debs=("$build"/ddns-sync_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  cat "$work/cpack.log"
  echo "cpack made no single ddns-sync_*.deb in $build"
  exit 1
fi
deb=${debs[0]}
echo "package: $deb"

echo "files:"
dpkg-deb -c "$deb" | tee "$work/files" | sed 's/^/  /'
# "mode path" for each entry, without owners, sizes and dates.
awk '{ print $1, $NF }' "$work/files" >"$work/modes"

echo "checks:"
expect_file() {  # expect_file MODE PATH
  if grep -qxF -- "$1 $2" "$work/modes"; then
    echo "  ok: $2 ($1)"
  else
    problem "$2 with mode $1 (got: $(grep -F " $2" "$work/modes" || echo none))"
  fi
}
expect_file -rwxr-xr-x ./opt/ddns-sync/ddns-sync
expect_file -rw-r--r-- ./opt/ddns-sync/config.example.json
expect_file -rw-r--r-- ./opt/ddns-sync/README.md
expect_file -rw-r--r-- ./lib/systemd/system/ddns-sync.service
expect_file -rw-r--r-- ./lib/systemd/system/ddns-sync.timer
expect_file -rw-r--r-- ./usr/lib/sysusers.d/ddns-sync.conf
if grep -q 'config\.json$\|database\.json$' "$work/modes"; then
  problem "the package must not ship config.json or database.json (they belong to the installation)"
fi

version=$(sed -n 's/^project(ddns-sync VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || problem "no project version found in CMakeLists.txt"
expect_field() {  # expect_field NAME VALUE
  local got
  got=$(dpkg-deb -f "$deb" "$1" 2>/dev/null || true)
  if [ "$got" = "$2" ]; then
    echo "  ok: $1: $got"
  else
    problem "control field $1 is '$got', not '$2'"
  fi
}
expect_field Package ddns-sync
expect_field Version "$version"
expect_field Depends "libcurl4, libssl3"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || problem "control field Maintainer is empty"

dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '{ print $1, $NF }' >"$work/control"
for script in postinst prerm postrm; do
  if grep -qx -- "-rwxr-xr-x ./$script" "$work/control"; then
    echo "  ok: $script (maintainer script)"
  else
    problem "maintainer script $script, mode -rwxr-xr-x"
  fi
done

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
if grep -rq '_CPack_Packages' "$work/root"; then
  problem "a staging path of cpack was left in the packaged files"
fi
unit=$work/root/lib/systemd/system/ddns-sync.service
for line in ExecStart=/opt/ddns-sync/ddns-sync ReadWritePaths=/opt/ddns-sync User=ddns-sync \
  ConditionPathExists=/opt/ddns-sync/config.json; do
  if grep -qxF "$line" "$unit" 2>/dev/null; then
    echo "  ok: ddns-sync.service has $line"
  else
    problem "ddns-sync.service lacks the line $line"
  fi
done

# The packaged (stripped) binary runs: in an empty directory it names the two files it
# looks for beside itself, and ends with status 2 (its files are missing).
mkdir "$work/run"
cp "$work/root/opt/ddns-sync/ddns-sync" "$work/run/"
status=0
out=$(env -u TEMP -u TMP timeout 10 "$work/run/ddns-sync" 2>&1) || status=$?
want=$(printf 'Config file is not Exist: \n%s/config.json\n%s/database.json' "$work/run" "$work/run")
if [ "$status" -eq 2 ] && [ "$out" = "$want" ]; then
  echo "  ok: the packaged binary runs and looks for its files beside itself"
else
  problem "the packaged binary (status $status) printed: $out"
fi

if command -v systemd-analyze >/dev/null 2>&1; then
  # The units are checked inside the unpacked package, with the host's own units
  # (sysinit.target and the like) beside them.
  cp -an /lib/systemd/system/. "$work/root/lib/systemd/system/"
  # It ends with status 0 after an unknown or unparsable setting too, so any word
  # from it counts as a fault.
  if systemd-analyze verify --root="$work/root" /lib/systemd/system/ddns-sync.service \
      /lib/systemd/system/ddns-sync.timer >"$work/verify.log" 2>&1 && [ ! -s "$work/verify.log" ]; then
    echo "  ok: systemd-analyze verify ddns-sync.service ddns-sync.timer"
  else
    problem "systemd-analyze verify: $(cat "$work/verify.log")"
  fi
else
  echo "  (systemd-analyze not found: the units were not verified)"
fi

if [ ${#problems[@]} -gt 0 ]; then
  echo "PACKAGE INCOMPLETE: ${#problems[@]} problem(s)"
  exit 1
fi
echo "PACKAGE OK: $deb"

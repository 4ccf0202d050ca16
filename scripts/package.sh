#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage from a clean copy of
# the source tree), runs lintian on it, and checks what is in it: the files with
# their modes and owners, the control fields, the maintainer scripts, the man page
# and the one version everywhere. Then, as root, it uses this machine to try the
# package as an administrator would: a fresh install and purge, an upgrade from the
# package that ran one host from /opt/ddns-sync, one host set up and run with the service's
# own command line as the service's account against the loopback stand-ins, the
# units checked with systemd-analyze, removal and purge, and what they leave.
# It does so in a throw-away root (an overlay of / in a private mount namespace, its
# changes in a temporary directory removed at the end, with a private copy of dpkg's
# state), so the machine's own files, installation of ddns-sync and accounts stay as they
# are, and several checks can run at once. Where no such root can be made, those checks
# are skipped and it says why.
#
#   ./scripts/package.sh      (DDNS_BUILD_DIR picks the build directory, default build;
#                              DDNS_PACKAGE_TESTS=1 also runs the test suite inside the
#                              package build, as dpkg-buildpackage does without nocheck)
#
# Exit status 0 when every check passed; 1, naming what is wrong, otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ddns_install_deps "${DDNS_PACKAGING_PACKAGES[@]}"

# The throw-away root: the script runs again, chrooted into an overlay of / whose upper
# layer is a temporary directory, in a mount namespace of its own, so nothing it mounts
# or changes reaches the machine. Only the repository is the machine's own (bound in),
# for the build directory and the package it receives. dpkg's state (/var/lib/dpkg) is a
# copy of the machine's (see copy_dpkg_state), so that another program that installs
# packages meanwhile neither shows the checks its state half-written nor waits for them.
if [ -z "${DDNS_PACKAGE_LAYER:-}" ] && [ -z "${DDNS_PACKAGE_NO_ROOT:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    DDNS_PACKAGE_NO_ROOT="they need root"
  elif ! command -v unshare >/dev/null || ! command -v chroot >/dev/null; then
    DDNS_PACKAGE_NO_ROOT="unshare or chroot is missing"
  else
    layer=$(mktemp -d "${TMPDIR:-/tmp}/ddns-package-root-XXXXXX")
    status=0
    DDNS_PACKAGE_LAYER=$layer unshare -m --propagation private "$0" "$@" || status=$?
    rm -rf "$layer"
    exit "$status"
  fi
fi
# copy_dpkg_state DIR: copies /var/lib/dpkg into DIR while it holds dpkg's locks, the ones
# apt-get and dpkg take (a write lock, fcntl's, on lock-frontend and then on lock), so that
# the copy is never of an install half done; it waits for them at most 300 s, saying so.
# The locks are held only for the copy.
copy_dpkg_state() {
  perl -MFile::FcntlLock -MFcntl=O_RDWR,O_CREAT,SEEK_SET - "$1" 300 <<'PERL'
my ($dest, $limit) = @ARGV;
my $deadline = time + $limit;
my (@held, $said);
for my $file ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock") {
  sysopen(my $fh, $file, O_RDWR | O_CREAT, 0640) or die "copying dpkg's state: $file: $!\n";
  my $lock = File::FcntlLock->new(l_type => F_WRLCK, l_whence => SEEK_SET, l_start => 0, l_len => 0);
  until ($lock->lock($fh, F_SETLK)) {
    die "copying dpkg's state: $file: $!\n" unless $!{EAGAIN} || $!{EACCES};
    if (!$said) {
      my $holder = File::FcntlLock->new(l_type => F_WRLCK, l_whence => SEEK_SET, l_start => 0, l_len => 0);
      my $pid = $holder->lock($fh, F_GETLK) && $holder->l_type != F_UNLCK ? $holder->l_pid : 0;
      print "waiting for dpkg's lock ($file", ($pid ? ", held by process $pid" : ""),
        "), at most $limit s: another program is installing packages\n";
      $said = 1;
    }
    die "dpkg's lock ($file) was not free within $limit s: the install checks cannot start\n"
      if time >= $deadline;
    select(undef, undef, undef, 0.2);
  }
  push @held, $fh;
}
exit(system("cp", "-a", "/var/lib/dpkg/.", $dest) == 0 ? 0 : 1);
PERL
}
if [ -n "${DDNS_PACKAGE_LAYER:-}" ] && [ -z "${DDNS_PACKAGE_NO_ROOT:-}" ] && [ "${DDNS_PACKAGE_ROOT:-}" != throwaway ]; then
  root=$DDNS_PACKAGE_LAYER/root
  repository=$(pwd -P)
  git_dir=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  mkdir "$DDNS_PACKAGE_LAYER/dpkg"
  copy_dpkg_state "$DDNS_PACKAGE_LAYER/dpkg" || exit 1
  if mkdir "$DDNS_PACKAGE_LAYER/upper" "$DDNS_PACKAGE_LAYER/work" "$root" &&
     mount -t overlay ddns-package-root \
       -o "lowerdir=/,upperdir=$DDNS_PACKAGE_LAYER/upper,workdir=$DDNS_PACKAGE_LAYER/work" "$root" &&
     mount --bind "$DDNS_PACKAGE_LAYER/dpkg" "$root/var/lib/dpkg" &&
     mount --rbind /proc "$root/proc" && mount --rbind /sys "$root/sys" && mount --rbind /dev "$root/dev" &&
     mkdir -p "$root$repository" && mount --bind "$repository" "$root$repository" &&
     { [ -z "$git_dir" ] || [ "${git_dir#"$repository"/}" != "$git_dir" ] ||
       { mkdir -p "$root$git_dir" && mount --bind -o ro "$git_dir" "$root$git_dir"; }; }; then
    exec chroot "$root" /usr/bin/env DDNS_PACKAGE_ROOT=throwaway /bin/bash -c 'cd "$1" && shift && exec "$@"' \
      - "$repository" scripts/package.sh "$@"
  fi
  DDNS_PACKAGE_NO_ROOT="no overlay of / could be mounted in a private mount namespace"
fi

build=${DDNS_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/ddns-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

problems=()
problem() {
  problems+=("$*")
  echo "  WRONG: $*"
}
ok() {
  echo "  ok: $*"
}
section() {
  printf '\n== %s\n' "$*"
}

# --- one version -------------------------------------------------------------------
version=$(sed -n 's/^project(ddns-sync VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version found in CMakeLists.txt"; exit 1; }
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "debian/changelog is at version $changelog_version, CMakeLists.txt at $version: they must agree"
  exit 1
fi
arch=$(dpkg --print-architecture)

# --- build -------------------------------------------------------------------------
section "Building ddns-sync $version with dpkg-buildpackage"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "configure failed"; exit 1; }
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; echo "build failed"; exit 1; }

# The package is built from a copy of the tracked and new files (what a clean clone
# holds, plus work not committed yet), so no build tree of ours leaks into it, and
# dpkg-buildpackage writes its results beside the copy, not beside the repository.
src=$work/src/ddns-sync-$version
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi  # not deleted in the work tree
  done |
  xargs -0 cp -a --parents -t "$src"
build_options="parallel=$jobs"
build_profiles=""
if [ "${DDNS_PACKAGE_TESTS:-0}" != 1 ]; then
  # The suite has run already (scripts/test.sh runs it before this script).
  build_options="$build_options nocheck"
  build_profiles=nocheck
fi
if ! (cd "$src" && DEB_BUILD_OPTIONS="$build_options" DEB_BUILD_PROFILES="$build_profiles" \
      dpkg-buildpackage -us -uc -b) >"$work/dpkg-buildpackage.log" 2>&1; then
  tail -n 40 "$work/dpkg-buildpackage.log"
  echo "dpkg-buildpackage failed"
  exit 1
fi
deb=$work/src/ddns-sync_${version}_$arch.deb
changes=$work/src/ddns-sync_${version}_$arch.changes
[ -f "$deb" ] || { ls "$work/src"; echo "dpkg-buildpackage made no ddns-sync_${version}_$arch.deb"; exit 1; }
rm -f "$build"/ddns-sync_*.deb
cp "$deb" "$build/"
echo "package: $build/${deb##*/}"

# --- lintian -----------------------------------------------------------------------
section "lintian"
# Any error or warning fails; overrides, where there are any, carry their reason
# in debian/ddns-sync.lintian-overrides. Informational tags are shown too.
lintian_status=0
lintian --fail-on error,warning --info --display-info "$changes" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" | sed 's/^/  /' || true
if [ "$lintian_status" -eq 0 ]; then
  ok "lintian: no error, no warning"
else
  problem "lintian ended with status $lintian_status (tags above)"
fi

# --- contents ----------------------------------------------------------------------
section "Files in the package"
dpkg-deb -c "$deb" | tee "$work/contents" | sed 's/^/  /'
# "mode owner path" of every entry that is not a directory.
awk '$1 !~ /^d/ { print $1, $2, $NF }' "$work/contents" | sort >"$work/files"
sort >"$work/files.want" <<'EOF'
-rwxr-xr-x root/root ./usr/bin/ddns-sync
-rw-r--r-- root/root ./lib/systemd/system/ddns-sync@.service
-rw-r--r-- root/root ./lib/systemd/system/ddns-sync@.timer
-rw-r--r-- root/root ./lib/systemd/system/ddns-sync-verify@.service
-rw-r--r-- root/root ./lib/systemd/system/ddns-sync-verify@.timer
-rw-r--r-- root/root ./usr/lib/sysusers.d/ddns-sync.conf
-rw-r--r-- root/root ./usr/share/doc/ddns-sync/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/ddns-sync/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/ddns-sync/config.example.json
-rw-r--r-- root/root ./usr/share/doc/ddns-sync/copyright
-rw-r--r-- root/root ./usr/share/man/man8/ddns-sync.8.gz
EOF
if diff -u "$work/files.want" "$work/files" >"$work/files.diff"; then
  ok "exactly the expected files, modes and owners"
else
  problem "the files differ from the expected ones: $(sed 1,2d "$work/files.diff" | grep '^[-+]' | tr '\n' ' ')"
fi

section "Control fields and maintainer scripts"
expect_field() {  # expect_field NAME VALUE
  local got
  got=$(dpkg-deb -f "$deb" "$1" 2>/dev/null || true)
  if [ "$got" = "$2" ]; then
    ok "$1: $got"
  else
    problem "control field $1 is '$got', not '$2'"
  fi
}
expect_field Package ddns-sync
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section net
expect_field Priority optional
depends=$(dpkg-deb -f "$deb" Depends)
echo "  Depends: $depends"
# Computed library dependencies (dh_shlibdeps), the sysusers tool
# (dh_installsysusers), and the CA bundle the default https endpoint needs.
for want in 'libc6 (>= ' 'libcurl4 (>= ' 'libssl3 (>= ' 'systemd | ' 'ca-certificates'; do
  case ", $depends," in
    *", $want"*) ok "Depends has $want..." ;;
    *) problem "Depends lacks $want..." ;;
  esac
done
case "$(dpkg-deb -f "$deb" Maintainer)" in
  *'<'*'@'*'>') ok "Maintainer: $(dpkg-deb -f "$deb" Maintainer)" ;;
  *) problem "control field Maintainer is not a name and address" ;;
esac
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '{ print $1, $NF }' >"$work/control"
for script in preinst postinst prerm postrm; do
  if grep -qx -- "-rwxr-xr-x ./$script" "$work/control"; then
    ok "$script (maintainer script)"
  else
    problem "maintainer script $script, mode -rwxr-xr-x"
  fi
done

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
th=$(zcat "$work/root/usr/share/man/man8/ddns-sync.8.gz" | grep -m1 '^\.TH ' || true)
case "$th" in
  *'"ddns-sync '"$version"'"'*) ok "man page ddns-sync(8) of version $version: $th" ;;
  *) problem "the man page's title line does not carry the version $version: $th" ;;
esac
if zcat "$work/root/usr/share/doc/ddns-sync/changelog.gz" | head -n1 | grep -qF "ddns-sync ($version)"; then
  ok "changelog.gz begins with version $version"
else
  problem "changelog.gz does not begin with version $version"
fi
for unit in ddns-sync@.service ddns-sync-verify@.service; do
  file=$work/root/lib/systemd/system/$unit
  mode=""
  [ "$unit" = ddns-sync-verify@.service ] && mode=" --verify"
  for line in \
    "ExecStart=/usr/bin/ddns-sync$mode --config /etc/ddns-sync/%i/config.json --state /var/lib/ddns-sync/%i/database.json" \
    "ConditionPathExists=/etc/ddns-sync/%i/config.json" "StateDirectory=ddns-sync/%i" \
    "User=ddns-sync" "Type=oneshot" "SuccessExitStatus=75"; do
    grep -qxF -- "$line" "$file" || problem "$unit lacks the line $line"
  done
done
# Both services come from one source: their sandboxes are the same.
if diff <(sed -n '/^\[Service\]/,$p' "$work/root/lib/systemd/system/ddns-sync@.service" | grep -v '^ExecStart=') \
        <(sed -n '/^\[Service\]/,$p' "$work/root/lib/systemd/system/ddns-sync-verify@.service" | grep -v '^ExecStart=') \
        >/dev/null; then
  ok "ddns-sync@.service and ddns-sync-verify@.service differ only in ExecStart"
else
  problem "ddns-sync@.service and ddns-sync-verify@.service differ beyond ExecStart"
fi

# --- cmake --install ---------------------------------------------------------------
section "cmake --install under another prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; problem "cmake --install failed"; }
for f in bin/ddns-sync share/man/man8/ddns-sync.8 share/doc/ddns-sync/README.md \
  share/doc/ddns-sync/config.example.json lib/sysusers.d/ddns-sync.conf \
  lib/systemd/system/ddns-sync@.service lib/systemd/system/ddns-sync@.timer \
  lib/systemd/system/ddns-sync-verify@.service lib/systemd/system/ddns-sync-verify@.timer; do
  [ -f "$prefix/$f" ] || problem "cmake --install did not make <prefix>/$f"
done
for line in "ExecStart=$prefix/bin/ddns-sync --config $prefix/etc/ddns-sync/%i/config.json --state /var/lib/ddns-sync/%i/database.json" \
  "ConditionPathExists=$prefix/etc/ddns-sync/%i/config.json"; do
  if grep -qxF -- "$line" "$prefix/lib/systemd/system/ddns-sync@.service" 2>/dev/null; then
    ok "the installed unit has $line"
  else
    problem "the unit installed under the prefix lacks the line $line"
  fi
done
if "$prefix/bin/ddns-sync" --version 2>&1 | grep -qF "$version"; then
  ok "ddns-sync --version names $version"
else
  problem "ddns-sync --version printed '$("$prefix/bin/ddns-sync" --version 2>&1 | head -n1)', not version $version"
fi

# --- in the throw-away root, as an administrator would ------------------------------
if [ "${DDNS_PACKAGE_ROOT:-}" != throwaway ]; then
  echo
  echo "SKIPPED: the install, upgrade, run, removal and purge checks: ${DDNS_PACKAGE_NO_ROOT:-no throw-away root}"
  if [ ${#problems[@]} -gt 0 ]; then
    printf '\nPACKAGE INCOMPLETE: %d problem(s)\n' "${#problems[@]}"
    exit 1
  fi
  printf '\nPACKAGE OK (without the install checks): %s\n' "$build/${deb##*/}"
  exit 0
fi
dpkg_has_ddns_sync() {  # installed, or removed with its configuration left, or half done
  dpkg-query -W -f='${Status}' ddns-sync 2>/dev/null | grep -q ' installed$\|config-files$\|half-'
}
# The machine's own installation, if it has one, goes from the throw-away root only,
# so that the checks start from a machine without ddns-sync.
if dpkg_has_ddns_sync; then
  DEBIAN_FRONTEND=noninteractive apt-get -y purge ddns-sync >"$work/machine-purge.log" 2>&1 ||
    { sed 's/^/    | /' "$work/machine-purge.log"; echo "could not purge the machine's ddns-sync in the throw-away root"; exit 1; }
  echo "  the machine's ddns-sync is purged in the throw-away root (the machine keeps it)"
fi
rm -rf /etc/ddns-sync /var/lib/ddns-sync /opt/ddns-sync
if getent passwd ddns-sync >/dev/null; then
  userdel ddns-sync 2>/dev/null || true
  groupdel ddns-sync 2>/dev/null || true
fi
had_account=0
getent passwd ddns-sync >/dev/null && had_account=1

apt_get() {  # apt_get LOG ARGS...: one apt-get run, its output in LOG (as lines, without apt's CRs)
  local log=$1 status=0
  shift
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y --no-install-recommends "$@" \
    >"$log" 2>&1 || status=$?
  sed -i 's/\r$//' "$log"
  [ "$status" -eq 0 ] || { sed 's/^/    | /' "$log"; problem "apt-get $* failed"; return 1; }
}
pids=()
targets=""
cleanup() {
  local pid link
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if dpkg_has_ddns_sync; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y purge ddns-sync >/dev/null 2>&1 || true
  fi
  rm -rf /etc/ddns-sync /var/lib/ddns-sync /opt/ddns-sync /opt/.ddns-sync-upgrade.*
  if [ -n "$targets" ]; then rm -rf "$targets"; fi
  for link in /etc/systemd/system/*/ddns-sync*; do
    if [ -L "$link" ]; then rm -f "$link"; fi
  done
  if [ "$had_account" -eq 0 ] && getent passwd ddns-sync >/dev/null; then
    userdel ddns-sync 2>/dev/null || true
    groupdel ddns-sync 2>/dev/null || true
  fi
  rm -rf "$work" ${credentials_root:+"$credentials_root"}
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# stat_is PATH "owner:group mode": the path's owner, group and octal mode.
stat_is() {
  local got
  got=$(stat -c '%U:%G %a' "$1" 2>/dev/null || echo missing)
  if [ "$got" = "$2" ]; then
    ok "$1 is $2"
  else
    problem "$1 is $got, not $2"
  fi
}
said() {  # said LOG TEXT: the maintainer scripts printed the line TEXT
  if grep -qxF -- "$2" "$1"; then
    ok "said: $2"
  else
    problem "the maintainer scripts did not say: $2"
  fi
}
# The enable links of our units anywhere below /etc/systemd/system.
unit_links() {
  find /etc/systemd/system -name 'ddns-sync*' -type l 2>/dev/null | sort
}

section "Fresh install"
apt_get "$work/install.log" install "$deb" && ok "installed $deb"
if getent passwd ddns-sync | awk -F: '$3 < 1000 && $7 == "/usr/sbin/nologin" { found = 1 } END { exit !found }'; then
  ok "system account: $(getent passwd ddns-sync)"
else
  problem "no system account ddns-sync with the shell /usr/sbin/nologin: $(getent passwd ddns-sync || echo none)"
fi
stat_is /etc/ddns-sync "root:root 755"
[ ! -e /var/lib/ddns-sync ] || problem "a fresh install made /var/lib/ddns-sync (systemd makes each host's)"
! grep -q '^ddns-sync: ' "$work/install.log" || problem "a fresh install said: $(grep '^ddns-sync: ' "$work/install.log")"
installed_version=$(/usr/bin/ddns-sync --version 2>&1 || true)
case "$installed_version" in
  *"$version"*) ok "/usr/bin/ddns-sync --version: $installed_version" ;;
  *) problem "/usr/bin/ddns-sync --version printed '$installed_version', not version $version" ;;
esac
[ "$(man -w ddns-sync 2>/dev/null)" = /usr/share/man/man8/ddns-sync.8.gz ] && ok "man ddns-sync finds ddns-sync(8)" ||
  problem "man -w ddns-sync finds '$(man -w ddns-sync 2>&1)'"
apt_get "$work/purge0.log" purge ddns-sync && ok "purged"
[ ! -e /etc/ddns-sync ] && ok "purge after a fresh install leaves no /etc/ddns-sync" ||
  problem "/etc/ddns-sync is left after purging a fresh install"

# --- the stand-ins ------------------------------------------------------------------
key_id=package-key-id key_secret=package-key-secret address=203.0.113.10
"$build/tools/ddns-standin" --key-id "$key_id" --key-secret "$key_secret" --address "$address" \
  --max-seconds 300 >"$work/standin.out" 2>"$work/standin.err" &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  grep -q '^dns ' "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
dns=$(sed -n 's/^dns //p' "$work/standin.out")
lookup=$(sed -n 's/^lookup //p' "$work/standin.out")
[ -n "$dns" ] && [ -n "$lookup" ] || { cat "$work/standin.err"; echo "ddns-standin did not start"; exit 1; }
record_value() {  # record_value RR: the value of that host's A record at the stand-in
  curl -fsS "$dns/_admin/zone" |
    jq -r --arg rr "$1" '[.[] | select(.DomainName == "example.com" and .RR == $rr and .Type == "A")][0].Value // ""'
}
updates_sent() {
  curl -fsS "$dns/_admin/requests" | jq '[.[] | select(.action == "UpdateDomainRecord")] | length'
}
# A host's settings for the stand-ins, from the example the package ships (or the
# repository's, before the package is installed).
host_config() {  # host_config KEY [EXAMPLE]
  jq --arg id "$key_id" --arg secret "$key_secret" --arg key "$1" --arg lookup "$lookup/v4" \
    '.appid = $id | .appsecret = $secret | .key = $key | .ipv4host = $lookup' \
    "${2:-/usr/share/doc/ddns-sync/config.example.json}"
}

# The package that ran one host from /opt/ddns-sync, as far as an upgrade sees it:
# its files (the files its administrator added beside them come below).
old=$work/old
mkdir -p "$old/DEBIAN" "$old/opt/ddns-sync" "$old/lib/systemd/system"
cat >"$old/DEBIAN/control" <<EOF
Package: ddns-sync
Version: 0.1.0
Architecture: $arch
Maintainer: ddns-sync developers <dev@ddns-sync.example>
Description: keeps a host's DNS records at its public addresses (old layout)
EOF
printf '#!/bin/sh\nexit 0\n' >"$old/opt/ddns-sync/ddns-sync"
chmod 0755 "$old/opt/ddns-sync/ddns-sync"
echo "# ddns-sync" >"$old/opt/ddns-sync/README.md"
printf '[Service]\nType=oneshot\nExecStart=/opt/ddns-sync/ddns-sync\n' >"$old/lib/systemd/system/ddns-sync.service"
printf '[Timer]\nOnUnitActiveSec=5min\n\n[Install]\nWantedBy=timers.target\n' >"$old/lib/systemd/system/ddns-sync.timer"
dpkg-deb --root-owner-group -b "$old" "$work/ddns-sync_0.1.0_$arch.deb" >/dev/null

section "Upgrade from the package that ran one host from /opt/ddns-sync, over links planted there"
# In that layout /opt/ddns-sync belonged to the service's account, which may thus
# have put links in place of config.json and database.json. The upgrade must leave
# each such name where it is, and what it leads to as it was. The targets are
# root's, on the file system of /opt (where a hard link to them can be made).
targets=$(mktemp -d /opt/.ddns-package-targets.XXXXXX)
printf 'root secret\n' >"$targets/secret"
printf 'root hard-linked secret\n' >"$targets/hard"
chmod 0600 "$targets/secret" "$targets/hard"
mkdir -m 0700 "$targets/dir"
chmod 0755 "$targets"  # the account reaches the names, not what they hold
cp "$targets/secret" "$work/secret.want"
cp "$targets/hard" "$work/hard.want"
# read_plant NAME:KIND:TARGET: sets name, kind and target.
read_plant() {
  name=${1%%:*} kind=${1#*:}
  target=${kind#*:} kind=${kind%%:*}
}
# planted_upgrade CONFIG STATE: installs the old package, plants in /opt/ddns-sync
# config.json and database.json as CONFIG and STATE say (symlink:TARGET, made by the
# account; hardlink:TARGET, made by root, as fs.protected_hardlinks keeps the account
# from linking to root's files), upgrades, and checks what the upgrade did.
planted_upgrade() {
  local plant name kind target
  apt_get "$work/old.log" install "$work/ddns-sync_0.1.0_$arch.deb" || return 0
  chown ddns-sync:ddns-sync /opt/ddns-sync
  for plant in "config.json:$1" "database.json:$2"; do
    read_plant "$plant"
    case $kind in
      symlink) setpriv --reuid=ddns-sync --regid=ddns-sync --clear-groups ln -s "$target" "/opt/ddns-sync/$name" ;;
      hardlink) ln "$target" "/opt/ddns-sync/$name" ;;
    esac
  done
  setpriv --reuid=ddns-sync --regid=ddns-sync --clear-groups ln -s "$targets/secret" /opt/ddns-sync/.database.json.lock
  apt_get "$work/planted.log" install "$deb" || return 0
  ok "upgraded to $version with config.json as $1 and database.json as $2"
  sed -n 's/^ddns-sync: /  said: ddns-sync: /p' "$work/planted.log"
  for plant in "config.json:$1" "database.json:$2"; do
    read_plant "$plant"
    case $kind in
      symlink)
        said "$work/planted.log" "ddns-sync: /opt/ddns-sync/$name is not a regular file; left where it is"
        [ "$(readlink "/opt/ddns-sync/$name")" = "$target" ] && ok "/opt/ddns-sync/$name still leads to $target" ||
          problem "/opt/ddns-sync/$name is no longer the link to $target" ;;
      hardlink)
        said "$work/planted.log" "ddns-sync: /opt/ddns-sync/$name has other hard links; left where it is"
        [ "/opt/ddns-sync/$name" -ef "$target" ] && ok "/opt/ddns-sync/$name is still a hard link to $target" ||
          problem "/opt/ddns-sync/$name is no longer a hard link to $target" ;;
    esac
  done
  stat_is "$targets/secret" "root:root 600"
  stat_is "$targets/hard" "root:root 600"
  stat_is "$targets/dir" "root:root 700"
  cmp -s "$work/secret.want" "$targets/secret" && cmp -s "$work/hard.want" "$targets/hard" &&
    [ -z "$(ls -A "$targets/dir")" ] && ok "the targets hold what they held" || problem "a target's content changed"
  for path in /etc/ddns-sync/default /var/lib/ddns-sync/default; do
    [ ! -e "$path" ] || problem "the upgrade made $path from a planted link, holding: $(ls -A "$path" | tr '\n' ' ')"
  done
  if compgen -G '/opt/.ddns-sync-upgrade.*' >/dev/null; then
    problem "the upgrade left $(echo /opt/.ddns-sync-upgrade.*)"
  fi
  apt_get "$work/planted-purge.log" purge ddns-sync || return 0
  # Each upgrade starts from nothing (a purge keeps a host's config.json).
  rm -rf /opt/ddns-sync /etc/ddns-sync /var/lib/ddns-sync
}
planted_upgrade "symlink:$targets/secret" "symlink:$targets/dir"
planted_upgrade "hardlink:$targets/hard" "symlink:$targets/secret"

section "Upgrade from the package that ran one host from /opt/ddns-sync"
# Its administrator's files beside it: config.json, database.json, the timer's link.
apt_get "$work/old.log" install "$work/ddns-sync_0.1.0_$arch.deb" && ok "installed the old layout's package 0.1.0"
host_config home config.example.json >/opt/ddns-sync/config.json
printf '{"ipv4":"198.51.100.7","ipv4recordid":"","lasttime":"2026-01-01 00:00:00"}' >/opt/ddns-sync/database.json
chmod 0600 /opt/ddns-sync/config.json /opt/ddns-sync/database.json
cp /opt/ddns-sync/config.json "$work/old-config.json"
cp /opt/ddns-sync/database.json "$work/old-database.json"
mkdir -p /etc/systemd/system/timers.target.wants
ln -s /lib/systemd/system/ddns-sync.timer /etc/systemd/system/timers.target.wants/ddns-sync.timer
apt_get "$work/upgrade.log" install "$deb" && ok "upgraded to $version"
sed -n 's/^ddns-sync: /  said: ddns-sync: /p' "$work/upgrade.log"
said "$work/upgrade.log" 'ddns-sync: moved /opt/ddns-sync/config.json to /etc/ddns-sync/default/config.json (the host "default")'
said "$work/upgrade.log" 'ddns-sync: moved /opt/ddns-sync/database.json to /var/lib/ddns-sync/default/database.json (the host "default")'
said "$work/upgrade.log" 'ddns-sync: ddns-sync.timer was enabled: ddns-sync@default.timer now runs the host "default" in its place'
[ ! -e /opt/ddns-sync ] && ok "/opt/ddns-sync is gone" || problem "/opt/ddns-sync is left: $(ls -A /opt/ddns-sync)"
cmp -s "$work/old-config.json" /etc/ddns-sync/default/config.json || problem "the moved config.json differs"
cmp -s "$work/old-database.json" /var/lib/ddns-sync/default/database.json || problem "the moved database.json differs"
stat_is /etc/ddns-sync/default "root:ddns-sync 750"
stat_is /etc/ddns-sync/default/config.json "root:ddns-sync 640"
stat_is /var/lib/ddns-sync/default "ddns-sync:ddns-sync 700"
stat_is /var/lib/ddns-sync/default/database.json "ddns-sync:ddns-sync 600"
if [ "$(unit_links | tr '\n' ' ')" = "/etc/systemd/system/timers.target.wants/ddns-sync@default.timer " ] &&
   [ "$(readlink /etc/systemd/system/timers.target.wants/ddns-sync@default.timer)" = /lib/systemd/system/ddns-sync@.timer ]; then
  ok "the old timer's link is replaced by ddns-sync@default.timer's"
else
  problem "enable links after the upgrade: $(unit_links | tr '\n' ' ')"
fi

section "Units"
# Instances of the templates, as systemd would load them on this machine.
instances=(/lib/systemd/system/ddns-sync@home.service /lib/systemd/system/ddns-sync@home.timer
  /lib/systemd/system/ddns-sync-verify@home.service /lib/systemd/system/ddns-sync-verify@home.timer)
# It ends with status 0 after an unknown or unparsable setting too, so any word
# from it counts as a fault.
if systemd-analyze verify "${instances[@]}" >"$work/verify.log" 2>&1 && [ ! -s "$work/verify.log" ]; then
  ok "systemd-analyze verify: ${instances[*]##*/}"
else
  problem "systemd-analyze verify: $(cat "$work/verify.log")"
fi
# The exposure of the service before these units (one host from /opt/ddns-sync) was 1.2;
# AF_NETLINK, which iface: sources need, costs 0.1.
for unit in ddns-sync@.service ddns-sync-verify@.service; do
  cp "/lib/systemd/system/$unit" "$work/${unit/@/@home}"
  if systemd-analyze security --offline=true "$work/${unit/@/@home}" >"$work/security-$unit.log" 2>&1; then
    exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security-$unit.log")
    if [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 1.3) }'; then
      ok "systemd-analyze security: $unit exposure $exposure (the old unit: 1.2, without AF_NETLINK)"
    else
      problem "systemd-analyze security rates $unit at '$exposure', worse than 1.3"
    fi
  else
    problem "systemd-analyze security --offline=true failed: $(tail -n 3 "$work/security-$unit.log")"
  fi
done

section "One host set up as the README says, run with the service's command line"
install -d -m 0750 -g ddns-sync /etc/ddns-sync/home
install -m 0640 -g ddns-sync /usr/share/doc/ddns-sync/config.example.json /etc/ddns-sync/home/config.json
host_config home >"$work/home.json"
cat "$work/home.json" >/etc/ddns-sync/home/config.json
stat_is /etc/ddns-sync/home/config.json "root:ddns-sync 640"
updates_before=$(updates_sent)
# Step 4 as the README gives it: the check as the service's account, with a
# temporary state the account made, in a directory of the account's own.
check_status=0
d=$(runuser -u ddns-sync -- mktemp -d) && runuser -u ddns-sync -- sh -c 'printf "{}" >"$1/database.json"' sh "$d"
DNS_ENDPOINT=$dns runuser -u ddns-sync -- ddns-sync --check --config /etc/ddns-sync/home/config.json \
  --state "$d/database.json" >"$work/check.out" 2>&1 || check_status=$?
runuser -u ddns-sync -- rm -r "$d"
sed 's/^/    | /' "$work/check.out"
[ "$check_status" -eq 0 ] && ok "--check on the new host as the account ddns-sync: status 0" ||
  problem "--check on the new host as the account ddns-sync ended with $check_status"
[ ! -e "$d" ] || problem "the temporary state's directory $d is left"
[ "$(updates_sent)" -eq "$updates_before" ] || problem "--check sent an update"
[ ! -e /var/lib/ddns-sync/home ] || problem "--check made /var/lib/ddns-sync/home"

# What systemd does before the command: the state directory (StateDirectory=,
# StateDirectoryMode=), then each command with the unit's specifiers and
# environment, as the unit's account, without privileges, with /proc as the
# unit's ProtectProc= and ProcSubset= show it.
install -d -m 0755 /var/lib/ddns-sync
install -d -o ddns-sync -g ddns-sync -m 0700 /var/lib/ddns-sync/home
run_unit_line() {  # run_unit_line UNIT SETTING [NAME=VALUE...]: runs the unit's line SETTING=... for the
                   # host home, with these variables added to the unit's environment
  local line
  line=$(sed -n "s/^$2=//p" "/lib/systemd/system/$1")
  line=${line//%i/home}
  line=${line//%I/home}
  line=${line//\$\$/\$}
  local -a argv
  # The lines use no quoting that the shell reads otherwise than systemd.
  eval "argv=($line)"
  timeout 60 unshare --mount --pid --fork --kill-child sh -c \
    'mount -t proc -o subset=pid,hidepid=invisible proc /proc && umask 0077 && exec "$@"' sh \
    setpriv --reuid=ddns-sync --regid=ddns-sync --init-groups --no-new-privs --bounding-set=-all \
    env -i PATH=/usr/bin:/bin STATE_DIRECTORY=/var/lib/ddns-sync/home DNS_ENDPOINT="$dns" "${@:3}" \
    "${argv[@]}"
}
# quiet FILE WHAT: a command of the unit that went well printed nothing.
quiet() {
  if [ -s "$1" ]; then
    sed 's/^/    | /' "$1"
    problem "$2 printed something (above), though all went well"
  else
    ok "$2 printed nothing"
  fi
}
status=0
run_unit_line ddns-sync@.service ExecStartPre >"$work/pre.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || problem "ExecStartPre ended with $status: $(cat "$work/pre.out")"
quiet "$work/pre.out" "the first run's ExecStartPre"
[ "$(cat /var/lib/ddns-sync/home/database.json 2>/dev/null)" = '{}' ] && ok "ExecStartPre made the empty state {}" ||
  problem "ExecStartPre did not make database.json as {}"
stat_is /var/lib/ddns-sync/home/database.json "ddns-sync:ddns-sync 600"
status=0
run_unit_line ddns-sync@.service ExecStart >"$work/run.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && ok "ddns-sync@home.service's command: status 0" || problem "ddns-sync@home.service's command ended with $status"
quiet "$work/run.out" "the first run's ExecStart"
[ "$(record_value home)" = "$address" ] && ok "home.example.com A is now $address at the stand-in" ||
  problem "home.example.com A is '$(record_value home)', not $address"
[ "$(jq -r .ipv4 /var/lib/ddns-sync/home/database.json 2>/dev/null)" = "$address" ] && ok "database.json holds $address" ||
  problem "database.json does not hold $address: $(cat /var/lib/ddns-sync/home/database.json)"
stat_is /var/lib/ddns-sync/home/database.json "ddns-sync:ddns-sync 600"
cp /var/lib/ddns-sync/home/database.json "$work/state.json"
# The second run finds the state: ExecStartPre leaves it as it is, and says nothing.
status=0
run_unit_line ddns-sync@.service ExecStartPre >"$work/pre2.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && cmp -s "$work/state.json" /var/lib/ddns-sync/home/database.json &&
  ok "ExecStartPre leaves an existing state as it is" || problem "ExecStartPre changed an existing state (status $status)"
quiet "$work/pre2.out" "the second run's ExecStartPre"
status=0
run_unit_line ddns-sync@.service ExecStart >"$work/run2.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && ok "ddns-sync@home.service's command again: status 0" ||
  problem "ddns-sync@home.service's command ended with $status the second time"
quiet "$work/run2.out" "the second run's ExecStart"
# ExecStartPre over a link left in place of the state, leading to a name that does
# not exist (in a directory the account may write): the link is a name that
# exists, so nothing is created through it.
mv /var/lib/ddns-sync/home/database.json "$work/state-moved.json"
ln -s /var/lib/ddns-sync/home/elsewhere.json /var/lib/ddns-sync/home/database.json
status=0
run_unit_line ddns-sync@.service ExecStartPre >"$work/pre-link.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ ! -e /var/lib/ddns-sync/home/elsewhere.json ] &&
  [ "$(readlink /var/lib/ddns-sync/home/database.json)" = /var/lib/ddns-sync/home/elsewhere.json ] &&
  ok "ExecStartPre creates nothing through a link in place of the state" ||
  problem "ExecStartPre over a link ended with $status, or changed the link, or created its target"
quiet "$work/pre-link.out" "ExecStartPre over a link"
rm -f /var/lib/ddns-sync/home/database.json /var/lib/ddns-sync/home/elsewhere.json
mv "$work/state-moved.json" /var/lib/ddns-sync/home/database.json
status=0
run_unit_line ddns-sync-verify@.service ExecStart >"$work/verify-run.out" 2>&1 || status=$?
quiet "$work/verify-run.out" "ddns-sync-verify@home.service's command"
[ "$status" -eq 0 ] && ok "ddns-sync-verify@home.service's command: status 0" ||
  problem "ddns-sync-verify@home.service's command ended with $status"
# While another run holds the state, a run ends with 75, which the units count as success.
status=0
flock /var/lib/ddns-sync/home/.database.json.lock \
  bash -c "$(declare -f run_unit_line); dns='$dns'; run_unit_line ddns-sync@.service ExecStart" >"$work/busy.out" 2>&1 || status=$?
[ "$status" -eq 75 ] && ok "a run beside another ends with 75 (SuccessExitStatus=75)" ||
  problem "a run beside another ended with $status, not 75: $(cat "$work/busy.out")"
# An iface: source reads the interface's addresses through rtnetlink, which the unit's
# RestrictAddressFamilies= must let through; here, as the unit's account without
# privileges, in a network namespace of its own with a veth interface (systemd does
# not run on this machine, so the address-family filter itself is not applied).
grep -Eq '^RestrictAddressFamilies=(.* )?AF_NETLINK( |$)' /lib/systemd/system/ddns-sync@.service &&
  ok "RestrictAddressFamilies= allows AF_NETLINK for iface: sources" ||
  problem "RestrictAddressFamilies= of ddns-sync@.service does not allow AF_NETLINK"
jq '.ipv4hosts = ["iface:ddt0"]' "$work/home.json" >/etc/ddns-sync/home/iface.json
chgrp ddns-sync /etc/ddns-sync/home/iface.json && chmod 0640 /etc/ddns-sync/home/iface.json
status=0
timeout 60 unshare --net --mount --pid --fork --kill-child sh -c \
  'ip link add ddt0 type veth peer name ddt1 && ip addr add 203.0.113.77/24 dev ddt0 && ip link set ddt0 up &&
   mount -t proc -o subset=pid,hidepid=invisible proc /proc && umask 0077 && exec "$@"' sh \
  setpriv --reuid=ddns-sync --regid=ddns-sync --init-groups --no-new-privs --bounding-set=-all \
  env -i PATH=/usr/bin:/bin /usr/bin/ddns-sync --check --config /etc/ddns-sync/home/iface.json \
  --state /var/lib/ddns-sync/home/database.json >"$work/iface.out" 2>&1 || status=$?
rm -f /etc/ddns-sync/home/iface.json
sed 's/^/    | /' "$work/iface.out"
grep -qx 'A        lookup iface:ddt0: 203.0.113.77' "$work/iface.out" &&
  ok "an iface: source read as the service's account: 203.0.113.77" ||
  problem "an iface: source as the service's account gave no address (status $status)"
as_service() {
  setpriv --reuid=ddns-sync --regid=ddns-sync --init-groups --no-new-privs sh -c "$1" 2>/dev/null
}
as_service 'cat /etc/ddns-sync/home/config.json >/dev/null' && ok "the account reads its host's settings" ||
  problem "the account ddns-sync cannot read /etc/ddns-sync/home/config.json"
for attempt in ': >>/etc/ddns-sync/home/config.json' ': >/etc/ddns-sync/home/other.json' ': >>/usr/bin/ddns-sync' \
  ': >>/lib/systemd/system/ddns-sync@.service'; do
  if as_service "$attempt"; then
    problem "the account ddns-sync could do: $attempt"
  else
    ok "the account cannot do: $attempt"
  fi
done

section "The secret from a credential, as the README's drop-ins give it"
# The secret leaves config.json for a root-only file; a run without the credential
# then fails to sign, and one with the credential directory succeeds.
install -m 0600 /dev/null /etc/ddns-sync/home/appsecret
printf '%s\n' "$key_secret" >/etc/ddns-sync/home/appsecret
jq '.appsecret = ""' /etc/ddns-sync/home/config.json >"$work/emptied.json"
cat "$work/emptied.json" >/etc/ddns-sync/home/config.json
as_service 'cat /etc/ddns-sync/home/appsecret >/dev/null' &&
  problem "the account ddns-sync can read /etc/ddns-sync/home/appsecret" || ok "the account cannot read appsecret itself"
# What systemd does for LoadCredential=appsecret:FILE: a copy of the file in a directory
# of the unit's own, both readable by the unit's account only, named by CREDENTIALS_DIRECTORY.
# It lies outside the work directory, which the account cannot enter.
credentials_root=$(mktemp -d "${TMPDIR:-/tmp}/ddns-credentials-XXXXXX")
chmod 0755 "$credentials_root"
credentials=$credentials_root/ddns-sync@home.service
install -d -o ddns-sync -g ddns-sync -m 0500 "$credentials"
install -o ddns-sync -g ddns-sync -m 0400 /etc/ddns-sync/home/appsecret "$credentials/appsecret"
fresh_state() {  # the record ids are looked up again: a signed request goes out in every run
  printf '{}' >/var/lib/ddns-sync/home/database.json
}
fresh_state
status=0
run_unit_line ddns-sync@.service ExecStart >"$work/nocred.out" 2>&1 || status=$?
[ "$status" -eq 3 ] && ok "without the credential, the emptied secret fails: status 3" ||
  problem "a run with the emptied secret and no credential ended with $status, not 3"
for unit in ddns-sync@.service ddns-sync-verify@.service; do
  fresh_state
  status=0
  run_unit_line "$unit" ExecStart CREDENTIALS_DIRECTORY="$credentials" >"$work/cred.out" 2>&1 || status=$?
  sed 's/^/    | /' "$work/cred.out"
  [ "$status" -eq 0 ] && ok "$unit's command with the credential directory: status 0" ||
    problem "$unit's command with the credential directory ended with $status"
  ! grep -qF -- "$key_secret" "$work/cred.out" || problem "$unit's command printed the secret"
done
status=0
DNS_ENDPOINT=$dns CREDENTIALS_DIRECTORY=/etc/ddns-sync/home /usr/bin/ddns-sync --check \
  --config /etc/ddns-sync/home/config.json --state /var/lib/ddns-sync/home/database.json >"$work/check-cred.out" 2>&1 ||
  status=$?
sed 's/^/    | /' "$work/check-cred.out"
[ "$status" -eq 0 ] && grep -qx 'secret   from the credential appsecret' "$work/check-cred.out" &&
  ok "--check as root with CREDENTIALS_DIRECTORY=/etc/ddns-sync/home: the secret from the credential" ||
  problem "--check with the credential ended with $status or does not name the credential"
# LoadCredentialEncrypted=: systemd-creds encrypts with the host's key; the key file is
# one of this run's own (SYSTEMD_CREDENTIAL_SECRET), so the machine's is neither made nor used.
export SYSTEMD_CREDENTIAL_SECRET=$work/credential.secret
encrypted=0
if systemd-creds encrypt --with-key=host --name=appsecret /etc/ddns-sync/home/appsecret \
     /etc/ddns-sync/home/appsecret.cred >"$work/creds.log" 2>&1; then
  encrypted=1
  rm -f "$credentials/appsecret"
  if systemd-creds decrypt --name=appsecret /etc/ddns-sync/home/appsecret.cred "$credentials/appsecret" \
       >>"$work/creds.log" 2>&1; then
    chown ddns-sync:ddns-sync "$credentials/appsecret" && chmod 0400 "$credentials/appsecret"
    ! grep -qF -- "$key_secret" /etc/ddns-sync/home/appsecret.cred || problem "appsecret.cred holds the secret in clear"
    fresh_state
    status=0
    run_unit_line ddns-sync@.service ExecStart CREDENTIALS_DIRECTORY="$credentials" >"$work/enc.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] && ok "with the encrypted credential decrypted into the directory: status 0" ||
      problem "the run with the decrypted credential ended with $status: $(cat "$work/enc.out")"
  else
    problem "systemd-creds decrypt failed: $(tail -n 3 "$work/creds.log")"
  fi
else
  echo "  not checked: systemd-creds encrypt does not work here: $(tail -n 1 "$work/creds.log")"
fi
unset SYSTEMD_CREDENTIAL_SECRET

section "Removal"
# As `systemctl enable ddns-sync@home.timer ddns-sync-verify@home.timer` does it.
systemctl --root=/ enable ddns-sync@home.timer ddns-sync-verify@home.timer >/dev/null 2>&1 ||
  problem "systemctl --root=/ enable failed"
echo "  enable links before: $(unit_links | tr '\n' ' ')"
[ "$(unit_links | wc -l)" -eq 3 ] || problem "expected 3 enable links (default, home and home's verify)"
apt_get "$work/remove.log" remove ddns-sync && ok "removed"
[ -z "$(unit_links)" ] && ok "no enable link is left" || problem "enable links left after removal: $(unit_links | tr '\n' ' ')"
for path in /usr/bin/ddns-sync /lib/systemd/system/ddns-sync@.service /lib/systemd/system/ddns-sync@.timer; do
  [ ! -e "$path" ] || problem "$path is left after removal"
done
[ -f /var/lib/ddns-sync/home/database.json ] && [ -f /etc/ddns-sync/home/config.json ] &&
  ok "removal keeps the hosts' settings and state" || problem "removal took a host's settings or state"

section "Purge"
apt_get "$work/purge.log" purge ddns-sync && ok "purged"
sed -n 's/^ddns-sync: /  said: ddns-sync: /p' "$work/purge.log"
left_expected="/etc/ddns-sync/default/config.json /etc/ddns-sync/home/appsecret "
purge_named=(default/config.json home/config.json home/appsecret)
if [ "$encrypted" -eq 1 ]; then
  left_expected+="/etc/ddns-sync/home/appsecret.cred "
  purge_named+=(home/appsecret.cred)
fi
left_expected+="/etc/ddns-sync/home/config.json "
for file in "${purge_named[@]}"; do
  said "$work/purge.log" "ddns-sync: /etc/ddns-sync/$file is left in place (it holds an access key): delete it yourself"
done
[ ! -e /var/lib/ddns-sync ] && ok "/var/lib/ddns-sync is gone" || problem "/var/lib/ddns-sync is left after purge"
left=$(find /etc/ddns-sync -type f | sort | tr '\n' ' ')
[ "$left" = "$left_expected" ] &&
  ok "left in /etc/ddns-sync: $left" || problem "files left in /etc/ddns-sync: $left"
[ -z "$(unit_links)" ] || problem "enable links left after purge: $(unit_links | tr '\n' ' ')"
[ -z "$(dpkg-query -W -f='${Status}' ddns-sync 2>/dev/null)" ] ||
  [ "$(dpkg-query -W -f='${Status}' ddns-sync 2>/dev/null)" = "unknown ok not-installed" ] &&
  ok "dpkg knows no ddns-sync any more" || problem "dpkg still has ddns-sync: $(dpkg-query -W -f='${Status}' ddns-sync)"
for path in /usr/share/doc/ddns-sync /usr/share/man/man8/ddns-sync.8.gz /usr/lib/sysusers.d/ddns-sync.conf; do
  [ ! -e "$path" ] || problem "$path is left after purge"
done
section "Install again after the purge"
# The hosts' settings are still there, but the purge took the enable links: the
# timers stay disabled until the administrator enables them again.
apt_get "$work/reinstall.log" install "$deb" && ok "installed $deb again"
[ -f /etc/ddns-sync/home/config.json ] && [ -z "$(unit_links)" ] &&
  ok "no timer is enabled, though /etc/ddns-sync/home/config.json is there" ||
  problem "after the purge and a new install: enable links $(unit_links | tr '\n' ' ')"
! grep -q '^ddns-sync: ' "$work/reinstall.log" || problem "the new install said: $(grep '^ddns-sync: ' "$work/reinstall.log")"
apt_get "$work/purge2.log" purge ddns-sync && ok "purged again"
echo "  not checked here, as systemd does not run on this machine: that removal stops running"
echo "  units (deb-systemd-invoke), the timers' schedule, and the sandbox beyond the account,"
echo "  the state directory, the umask and /proc."

if [ ${#problems[@]} -gt 0 ]; then
  printf '\nPACKAGE INCOMPLETE: %d problem(s)\n' "${#problems[@]}"
  exit 1
fi
printf '\nPACKAGE OK: %s\n' "$build/${deb##*/}"

#!/usr/bin/env bash
# Builds the OCI image of ddns-sync with Debian's podman, from scratch: the static small
# build of the target, the CA store as this machine has it (the bundle and the hashed
# directory, with the files their links lead to), /etc/passwd and /etc/group with one
# unprivileged account (ddns-sync, uid and gid 65532), and nothing else. Nothing is pulled
# from a registry.
#
#   scripts/image.sh                     the x86-64 image (build-small/)
#   scripts/image.sh --target aarch64    the aarch64 image (build-small-aarch64/)
#   scripts/image.sh --target all        both
#
# Each image is tagged localhost/ddns-sync:VERSION-ARCH (amd64, arm64); the images of this
# version and revision that are in podman's storage (this run's and an earlier run's) go
# into one multi-architecture index, localhost/ddns-sync:VERSION, which is saved as the
# OCI archive build/ddns-sync-VERSION.oci.tar (`podman load -i` takes it, as does any
# registry through `skopeo copy oci-archive:...`). The small build is brought up to date
# first, or made by scripts/small-build.sh (with its tests) when there is none.
#
# It prints each image's size: its layer as a node stores it (unpacked) and as it is sent
# (compressed). The x86-64 image must stay within 4 MiB (4194304 bytes) unpacked, or the
# script fails. `scripts/image.sh --sizes` prints the sizes of the newest archive in
# build/ and builds nothing (bench/run.sh shows them). DDNS_IMAGE_SOURCE sets the source
# label (default: the git remote "origin", else the project's address); DDNS_PODMAN_ROOT
# a podman storage of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(x86_64)
sizes_only=
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes_only=1 ;;
    --target)
      case ${2:-} in
        x86_64|aarch64) targets=("$2") ;;
        all) targets=(x86_64 aarch64) ;;
        *) echo "unknown target: ${2:-} (x86_64, aarch64 or all)" >&2; exit 2 ;;
      esac
      shift ;;
    *) echo "usage: $0 [--target x86_64|aarch64|all] | --sizes" >&2; exit 2 ;;
  esac
  shift
done

# The image's account, its mounts and its entry.
readonly uid=65532 account=ddns-sync
readonly bound=$((4 * 1024 * 1024))
say() { printf 'image: %s\n' "$*"; }
fail() { printf 'image: %s\n' "$*" >&2; exit 1; }

# sizes ARCHIVE: one line per image of the archive's index; status 1 when the amd64 one is
# over its bound.
sizes() {
  local dir index manifest arch layer unpacked packed over=0
  dir=$(mktemp -d)
  tar -xf "$1" -C "$dir"
  index=$(jq -r '.manifests[0].digest | sub("sha256:"; "")' "$dir/index.json")
  while read -r manifest arch; do
    unpacked=0 packed=0
    for layer in $(jq -r '.layers[].digest | sub("sha256:"; "")' "$dir/blobs/sha256/$manifest"); do
      unpacked=$((unpacked + $(gzip -dc "$dir/blobs/sha256/$layer" | wc -c)))
      packed=$((packed + $(stat -c %s "$dir/blobs/sha256/$layer")))
    done
    local line="$arch image: $unpacked bytes unpacked ($(awk -v s="$unpacked" 'BEGIN { printf "%.2f MiB", s / 1048576 }')), $packed bytes compressed"
    if [ "$arch" = amd64 ]; then
      line+="; bound $bound bytes: $([ "$unpacked" -le "$bound" ] && echo within || echo "OVER by $((unpacked - bound))")"
      [ "$unpacked" -le "$bound" ] || over=1
    fi
    say "$line"
  done < <(jq -r '.manifests[] | (.digest | sub("sha256:"; "")) + " " + .platform.architecture' "$dir/blobs/sha256/$index")
  rm -rf "$dir"
  return "$over"
}

if [ -n "$sizes_only" ]; then
  archive=$(ls -t build/ddns-sync-*.oci.tar 2>/dev/null | head -n 1)
  [ -n "$archive" ] || { say "no image archive in build/ (scripts/image.sh --target all makes one)"; exit 1; }
  say "$archive"
  sizes "$archive" || true
  exit 0
fi

. scripts/deps.sh
ddns_install_deps "${DDNS_IMAGE_PACKAGES[@]}"
. scripts/podman.sh
ddns_podman_setup "$PWD/build/image"

revision=$(git rev-parse HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || say "the work tree has changes that are not committed; the revision label is $revision"
# File times in the layer: the commit's, so a build of one commit makes the same layer.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 0)
source_url=${DDNS_IMAGE_SOURCE:-$(git remote get-url origin 2>/dev/null || echo https://ddns-sync.example/)}
# The licence as debian/copyright states it for the whole tree ("other": no licence
# has been granted yet, all rights reserved).
licence=$(awk '/^Files: \*$/ { on = 1; next } on && /^License:/ { print $2; exit }' debian/copyright)
case $licence in
  other|"") licence=LicenseRef-All-Rights-Reserved ;;
esac

# The small build of TARGET, brought up to date, stripped; prints its path.
small_binary() {
  local target=$1 dir triplet
  case $target in
    x86_64) dir=build-small triplet=x86_64-linux-gnu ;;
    aarch64) dir=build-small-aarch64 triplet=aarch64-linux-gnu ;;
  esac
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake --build "$dir" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ddns-sync >"$dir/image-build.log" 2>&1 ||
      { tail -n 30 "$dir/image-build.log" >&2; fail "the small build in $dir failed"; }
    if [ ! -f "$dir/stripped/ddns-sync" ] || [ "$dir/ddns-sync" -nt "$dir/stripped/ddns-sync" ]; then
      mkdir -p "$dir/stripped"
      "$triplet-strip" -o "$dir/stripped/ddns-sync" "$dir/ddns-sync"
    fi
  else
    say "no small build for $target in $dir: scripts/small-build.sh --target $target makes it (and tests it)" >&2
    scripts/small-build.sh --target "$target" >&2
  fi
  readelf -lW "$dir/stripped/ddns-sync" | grep -q INTERP &&
    fail "$dir/stripped/ddns-sync names a program interpreter: the image has none"
  echo "$dir/stripped/ddns-sync"
}

# copy_into ROOT PATH: PATH (a file, or a symbolic link with everything it leads to)
# into ROOT at the same place. Links stay links, with their text unchanged.
copy_into() {
  local root=$1 path=$2 target
  [ -e "$root$path" ] || [ -L "$root$path" ] && return 0
  mkdir -p "$root$(dirname "$path")"
  if [ -L "$path" ]; then
    cp -P "$path" "$root$path"
    target=$(readlink "$path")
    [ "${target#/}" != "$target" ] || target=$(dirname "$path")/$target
    [ -e "$target" ] || fail "$path leads nowhere ($target)"
    copy_into "$root" "$(realpath -ms "$target")"
  elif [ -f "$path" ]; then
    cp "$path" "$root$path"
    chmod 0644 "$root$path"
  elif [ -d "$path" ]; then
    mkdir -p "$root$path"
  else
    fail "$path is neither a file, a directory nor a link"
  fi
}

# The CA store as this machine has it: every file and link of /etc/ssl/certs (the bundle
# ca-certificates.crt, the NAME.pem links and their hash links), the certificates they
# lead to, and OpenSSL's default directory (/usr/lib/ssl/certs, a link to /etc/ssl/certs
# on Debian), which the program looks in for hash links first.
copy_trust() {
  local root=$1 entry local_roots=()
  [ -f /etc/ssl/certs/ca-certificates.crt ] || fail "this machine has no CA bundle (install ca-certificates)"
  while IFS= read -r entry; do
    copy_into "$root" "$entry"
    case $(readlink -f "$entry") in
      /usr/share/ca-certificates/*|/etc/ssl/certs/ca-certificates.crt) ;;
      *) case $entry in *.pem) local_roots+=("$(basename "$entry")") ;; esac ;;
    esac
  done < <(find /etc/ssl/certs -mindepth 1 -maxdepth 1 \( -type f -o -type l \) | LC_ALL=C sort)
  [ -L /usr/lib/ssl/certs ] && copy_into "$root" /usr/lib/ssl/certs
  local hashes certs
  hashes=$(find "$root/etc/ssl/certs" -maxdepth 1 -type l -regextype posix-extended -regex '.*/[0-9a-f]{8}\.[0-9]+' | wc -l)
  certs=$(grep -c 'BEGIN CERTIFICATE' "$root/etc/ssl/certs/ca-certificates.crt")
  say "trust store: $certs roots in the bundle, $hashes hash links$([ -L "$root/usr/lib/ssl/certs" ] && echo ", /usr/lib/ssl/certs -> $(readlink /usr/lib/ssl/certs)")"
  [ ${#local_roots[@]} -eq 0 ] ||
    say "trust store: this machine's own roots, not Debian's, are in it too: ${local_roots[*]}"
}

# build_image TARGET: builds localhost/ddns-sync:VERSION-ARCH.
build_image() {
  local target=$1 arch runner=() binary version work root tag
  case $target in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 runner=("$(command -v qemu-aarch64-static)") ;;
  esac
  binary=$(small_binary "$target")
  version=$(${runner[@]+"${runner[@]}"} "$binary" --version | awk 'NR == 1 && $1 == "ddns-sync" { print $2 }')
  [ -n "$version" ] || fail "$binary --version printed no version"
  [ -z "${image_version:-}" ] || [ "$image_version" = "$version" ] ||
    fail "the small builds are of two versions ($image_version, $version)"
  image_version=$version

  work=build/image/$target
  root=$work/rootfs
  rm -rf "$work"
  mkdir -p "$root/usr/bin" "$root/etc" "$work/context"
  install -m 0755 "$binary" "$root/usr/bin/ddns-sync"
  printf '%s:x:%d:%d:%s:/nonexistent:/sbin/nologin\n' "$account" "$uid" "$uid" "$account" >"$root/etc/passwd"
  printf '%s:x:%d:\n' "$account" "$uid" >"$root/etc/group"
  chmod 0644 "$root/etc/passwd" "$root/etc/group"
  copy_trust "$root"
  # The mount points: /config for config.json, /state for database.json (the account's
  # own, so a new podman volume takes its owner and mode), /run/credentials is not made
  # (a missing credential directory counts as none).
  mkdir -m 0755 "$root/config"
  mkdir -m 0700 "$root/state"
  # One layer: everything root's, but /state, with the commit's time on every file.
  local tar_options=(--format=gnu --sort=name --mtime="@$epoch" --numeric-owner)
  tar -cf "$work/context/rootfs.tar" -C "$root" "${tar_options[@]}" --owner=0 --group=0 \
    --exclude=./state .
  tar -rf "$work/context/rootfs.tar" -C "$root" "${tar_options[@]}" --owner="$uid" --group="$uid" ./state
  cat >"$work/context/Containerfile" <<EOF
FROM scratch
ADD rootfs.tar /
ENV CREDENTIALS_DIRECTORY=/run/credentials
USER $uid:$uid
ENTRYPOINT ["/usr/bin/ddns-sync", "--config", "/config/config.json", "--state", "/state/database.json"]
LABEL org.opencontainers.image.title="ddns-sync" \\
      org.opencontainers.image.version="$version" \\
      org.opencontainers.image.revision="$revision" \\
      org.opencontainers.image.source="$source_url" \\
      org.opencontainers.image.licenses="$licence"
EOF
  tag=localhost/ddns-sync:$version-$arch
  ddns_podman build --quiet --platform "linux/$arch" --format oci --timestamp "$epoch" \
    -t "$tag" -f "$work/context/Containerfile" "$work/context" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "podman build failed for $target"; }
  say "built $tag"
}

for target in "${targets[@]}"; do
  build_image "$target"
done

# The index: every image of this version and revision in the storage.
list=localhost/ddns-sync:$image_version
archive=build/ddns-sync-$image_version.oci.tar
ddns_podman manifest rm "$list" >/dev/null 2>&1 || true
ddns_podman manifest create "$list" >/dev/null
in_index=()
for arch in amd64 arm64; do
  tag=localhost/ddns-sync:$image_version-$arch
  ddns_podman image exists "$tag" || continue
  label=$(ddns_podman image inspect --format '{{index .Labels "org.opencontainers.image.revision"}}' "$tag")
  if [ "$label" != "$revision" ]; then
    say "$tag is of revision $label, not $revision: left out of the index (scripts/image.sh --target all makes both)"
    continue
  fi
  ddns_podman manifest add "$list" "containers-storage:$tag" >/dev/null
  in_index+=("$arch")
done
rm -f "$archive"
ddns_podman manifest push --quiet --all --format oci "$list" "oci-archive:$PWD/$archive:$list" >/dev/null
say "$list: index of ${in_index[*]}, saved as $archive ($(stat -c %s "$archive") bytes)"
sizes "$archive" || fail "the x86-64 image is over its bound of $bound bytes"

#!/usr/bin/env bash
# The image and the Kubernetes manifests, tried with a real container engine (Debian's
# podman) against the loopback stand-ins, inside a network namespace of its own where
# the containers get the namespace's network (--network host there): nothing reaches
# another host, nothing is pulled from a registry.
#
#   tests/image/image-test.sh      (as root; scripts/image.sh --target all runs first)
#
# 1. The x86-64 image: a first run on an empty state volume with one update, a second
#    run with nothing to do, --check, the secret from a credential directory mounted at
#    /run/credentials, and an unwritable state mount. Every run has a read-only root
#    file system with no tmpfs, no capability, no privilege escalation, and the image's
#    own account.
# 2. The aarch64 image under qemu-aarch64-static: --version and one update.
# 3. contrib/kubernetes/: every object against the Kubernetes API schemas (the npm
#    package kubernetes-models, installed into build/image-test/npm and kept there), the
#    jobs' settings and the restricted pod security standard, then the update job's and
#    the verify job's pod templates run with `podman kube play`, with the ConfigMap,
#    Secret and claim as shipped but for the endpoint and lookup URLs (printed).
# 4. Figures: the CPU of a run in the container against the same file run directly,
#    with the same trust store (over TLS), the engine's start-up apart (printed, with
#    "reached" or "missed" for the bound of 1.1x, not judged); the container's peak
#    memory with the ConfigMap's configuration, checked against the manifests' resources.
#
# podman's storage (the images, the pause image it builds for kube play) is
# build/image-test/podman, kept between runs. The test skips, saying why, only where no
# container can be started at all. Ends with "N passed, M failed"; exit status 1 when
# one failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=$ROOT/build/image-test
. scripts/deps.sh
readonly KUBERNETES_MODELS=4.5.1

if [ -z "${DDNS_IMAGE_TEST_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "image test: needs root (a network namespace of its own, podman as root)" >&2
    exit 1
  fi
  ddns_install_deps "${DDNS_IMAGE_PACKAGES[@]}" "${DDNS_IMAGE_TEST_PACKAGES[@]}"
  command -v npm >/dev/null || ddns_install_only "${DDNS_NPM_PACKAGES[@]}"
  mkdir -p "$WORK"
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -le 6 ] || jobs=6
  { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_BUILD_TESTS=ON &&
      cmake --build build -j "$jobs" --target ddns-standin; } >"$WORK/standin-build.log" 2>&1 ||
    { tail -n 30 "$WORK/standin-build.log"; echo "image test: the stand-ins did not build"; exit 1; }
  scripts/image.sh --target all
  # The schema validators, from the npm registry once, then from build/image-test/npm.
  if [ "$(jq -r .version "$WORK/npm/node_modules/kubernetes-models/package.json" 2>/dev/null)" != "$KUBERNETES_MODELS" ]; then
    mkdir -p "$WORK/npm"
    echo '{"private": true}' >"$WORK/npm/package.json"
    (cd "$WORK/npm" && npm install --no-audit --no-fund --loglevel=error "kubernetes-models@$KUBERNETES_MODELS") ||
      { echo "image test: npm could not install kubernetes-models@$KUBERNETES_MODELS"; exit 1; }
  fi
  unshare -n -m true 2>/dev/null ||
    { echo "image test: cannot make a network and mount namespace (unshare -n -m)"; exit 1; }
  exec unshare -n -m --propagation private env DDNS_IMAGE_TEST_INSIDE=1 bash "$0" "$@"
fi

# ---- inside the namespace -------------------------------------------------------------
ip link set lo up
export DDNS_PODMAN_ROOT=$WORK/podman
. scripts/podman.sh
ddns_podman_setup "$WORK"
RUNS=$WORK/runs
rm -rf "$RUNS"
mkdir -p "$RUNS"
KUBE=$ROOT/contrib/kubernetes
MANIFESTS=(python3 "$ROOT/tests/image/manifests.py")
SMALL=$ROOT/build-small/stripped/ddns-sync
VERSION=$("$SMALL" --version | awk 'NR == 1 { print $2 }')
ARCHIVE=$ROOT/build/ddns-sync-$VERSION.oci.tar
UID_OF_IMAGE=65532
OLD=198.51.100.1

passed=0 failed=0
ok() { passed=$((passed + 1)); printf 'ok      %s\n' "$*"; }
bad() { failed=$((failed + 1)); printf 'FAILED  %s\n' "$*"; }
expect() {  # expect TEXT COMMAND...: one check
  local text=$1
  shift
  if "$@"; then ok "$text"; else bad "$text"; fi
}
section() { printf '\n== %s\n' "$*"; }
finish() {
  echo
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The test's own storage only (DDNS_PODMAN_ROOT): its images stay for the next run.
  ddns_podman pod rm -af >/dev/null 2>&1 || true
  ddns_podman rm -af >/dev/null 2>&1 || true
  ddns_podman volume rm -af >/dev/null 2>&1 || true
  ddns_podman secret rm ddns-sync-home-credentials >/dev/null 2>&1 || true
  # The cgroups of the figures, in every hierarchy (podman makes the containers' parent in
  # each), the deepest first.
  local name
  for name in ddns-image-test-cpu ddns-image-test-direct ddns-image-test-memory; do
    find /sys/fs/cgroup -maxdepth 4 -depth -type d -path "*/$name*" -exec rmdir {} \; 2>/dev/null || true
  done
}
trap cleanup EXIT
cleanup

# ---- the engine ---------------------------------------------------------------------------
section "the engine and the images ($ARCHIVE)"
[ -f "$ARCHIVE" ] || { bad "no image archive $ARCHIVE (scripts/image.sh)"; finish; }
# The arm64 image first, the amd64 one last: the name localhost/ddns-sync:VERSION, which
# the manifests use, is then the amd64 image.
IMAGE_ARM=localhost/ddns-sync-test:arm64 IMAGE=localhost/ddns-sync-test:amd64
ddns_podman pull -q --arch arm64 "oci-archive:$ARCHIVE" >"$RUNS/pull-arm64.out" 2>&1 &&
  ddns_podman tag "$(tail -n 1 "$RUNS/pull-arm64.out")" "$IMAGE_ARM" ||
  { cat "$RUNS/pull-arm64.out"; bad "the arm64 image of the archive cannot be taken"; finish; }
ddns_podman load -q -i "$ARCHIVE" >"$RUNS/load.out" 2>&1 && ddns_podman tag "localhost/ddns-sync:$VERSION" "$IMAGE" ||
  { cat "$RUNS/load.out"; bad "podman load does not take $ARCHIVE"; finish; }
if ! ddns_podman_probe "$IMAGE" --version; then
  echo "image test: skipped: no container can be started on this machine (see the lines above)"
  exit 0
fi
inspect() { ddns_podman image inspect --format "$2" "$1"; }
expect "the archive's index holds amd64 and arm64" \
  test "$(inspect "$IMAGE" '{{.Architecture}}') $(inspect "$IMAGE_ARM" '{{.Architecture}}')" = "amd64 arm64"
expect "the image runs as uid $UID_OF_IMAGE, with the entry and CREDENTIALS_DIRECTORY=/run/credentials" test \
  "$(inspect "$IMAGE" '{{.Config.User}}|{{json .Config.Entrypoint}}')" = \
  "$UID_OF_IMAGE:$UID_OF_IMAGE|[\"/usr/bin/ddns-sync\",\"--config\",\"/config/config.json\",\"--state\",\"/state/database.json\"]" -a \
  -n "$(inspect "$IMAGE" '{{range .Config.Env}}{{.}}{{"\n"}}{{end}}' | grep -x 'CREDENTIALS_DIRECTORY=/run/credentials')"
labels=$(inspect "$IMAGE" '{{range $k, $v := .Labels}}{{$k}}={{$v}} {{end}}')
expect "the labels: version $VERSION, revision, source, licences" \
  bash -c '[[ "$1" == *"org.opencontainers.image.version=$2 "* && "$1" == *"org.opencontainers.image.revision="[0-9a-f]* &&
             "$1" == *"org.opencontainers.image.source="?* && "$1" == *"org.opencontainers.image.licenses="?* ]]' - "$labels" "$VERSION"
# What is in the image: the program, the accounts, the trust store, the mount points.
ddns_podman image save --format oci-archive -o "$RUNS/amd64.tar" "$IMAGE" >/dev/null 2>&1
mkdir -p "$RUNS/amd64"
tar -xf "$RUNS/amd64.tar" -C "$RUNS/amd64"
layers=$(jq -r '.manifests[0].digest' "$RUNS/amd64/index.json" | sed 's/sha256://' |
  xargs -I{} jq -r '.layers[].digest' "$RUNS/amd64/blobs/sha256/{}" | sed 's/sha256://')
for layer in $layers; do tar -tvf "$RUNS/amd64/blobs/sha256/$layer"; done >"$RUNS/amd64.list"
expect "one layer: /usr/bin/ddns-sync, /etc/passwd and /etc/group, /etc/ssl/certs and what it leads to, /config, /state (uid $UID_OF_IMAGE, 0700), nothing else" \
  bash -c '[ "$(echo $2 | wc -w)" = 1 ] &&
    awk "{ print \$6 }" "$1" | sed "s|^\./||; s|/$||" | grep -v "^$" |
      grep -Evx "usr|usr/bin|usr/bin/ddns-sync|etc|etc/passwd|etc/group|etc/ssl|etc/ssl/certs(/.*)?|usr/share|usr/share/ca-certificates(/.*)?|usr/local|usr/local/share|usr/local/share/ca-certificates(/.*)?|usr/lib|usr/lib/ssl|usr/lib/ssl/certs|config|state" |
      { ! grep .; } &&
    grep -Eq "^drwx------ $3/$3 .* (\./)?state/?$" "$1"' - "$RUNS/amd64.list" "$layers" "$UID_OF_IMAGE"
expect "the trust store is this machine's: the same bundle, the same names in /etc/ssl/certs" \
  bash -c 'tar -xOf "$1" --wildcards "*etc/ssl/certs/ca-certificates.crt" | cmp -s - /etc/ssl/certs/ca-certificates.crt &&
    [ "$(awk "{ print \$6 }" "$2" | sed -n "s|^\(\./\)\{0,1\}etc/ssl/certs/\([^/][^/]*\)$|\2|p" | sort)" = \
      "$(find /etc/ssl/certs -mindepth 1 -maxdepth 1 \( -type f -o -type l \) -printf "%f\n" | sort)" ]' \
  - "$RUNS/amd64/blobs/sha256/$layers" "$RUNS/amd64.list"
expect "/etc/passwd holds one account, unprivileged" \
  bash -c 'f=$(mktemp) && tar -xOf "$1" --wildcards "*etc/passwd" >"$f" && [ "$(wc -l <"$f")" = 1 ] && grep -q "^ddns-sync:x:$2:$2:" "$f"' \
  - "$RUNS/amd64/blobs/sha256/$layers" "$UID_OF_IMAGE"

# ---- the stand-ins ------------------------------------------------------------------------
section "the stand-ins"
KEY_ID=$(python3 -c 'import json, sys, yaml
print(json.loads(yaml.safe_load(open(sys.argv[1]))["data"]["config.json"])["appid"])' "$KUBE/configmap.yaml")
KEY_SECRET=$(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["stringData"]["appsecret"])' "$KUBE/secret.yaml")
"${MANIFESTS[@]}" records "$KUBE" "$RUNS/zone.json" "$OLD"
start_standin() {  # start_standin NAME [ARGS...]: its URLs in $RUNS/NAME.urls
  local name=$1 i
  shift
  DDNS_STANDIN_RECORDS=$RUNS/zone.json "$ROOT/build/tools/ddns-standin" --key-id "$KEY_ID" --key-secret "$KEY_SECRET" \
    --max-seconds 900 "$@" >"$RUNS/$name.urls" 2>"$RUNS/$name.err" &
  PIDS+=($!)
  for ((i = 0; i < 100; i++)); do
    grep -q '^update ' "$RUNS/$name.urls" 2>/dev/null && return 0
    sleep 0.05
  done
  cat "$RUNS/$name.err"
  bad "the stand-in $name did not start"
  finish
}
url() { awk -v k="$2" '$1 == k { print $2 }' "$RUNS/$1.urls"; }
start_standin api --address 203.0.113.10
start_standin second --address 203.0.113.10
DNS=$(url api dns) LOOKUP=$(url api lookup)/v4 LOOKUP2=$(url second lookup)/v4
echo "DNS API $DNS (key $KEY_ID), lookups $LOOKUP and $LOOKUP2"
requests() { curl -fsS "$DNS/_admin/requests"; }
count() { requests | jq length; }
value() { curl -fsS "$DNS/_admin/zone" | jq -r --arg z "$1" --arg k "$2" '[.[] | select(.DomainName == $z and .RR == $k and .Type == "A")][0].Value'; }
set_address() { curl -fsS "$(url api lookup)/_admin/set?addr=$1" >/dev/null && curl -fsS "$(url second lookup)/_admin/set?addr=$1" >/dev/null; }
# since N: the requests after the first N, as "Action verified" lines
since() { requests | jq -r --argjson n "$1" '.[$n:][] | "\(.action) \(.verified)"'; }

# ---- runs of the x86-64 image -------------------------------------------------------------
# Every run: the namespace's network, a read-only root with no tmpfs, no capability, no
# privilege escalation, the image's account.
SECURE=(--rm --network host --read-only --read-only-tmpfs=false --cap-drop all --security-opt no-new-privileges)
run_image() {  # run_image NAME IMAGE [PODMAN OPTIONS] -- [ARGS]: output in $RUNS/NAME.out, status in $status
  local name=$1 image=$2 opts=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  status=0
  timeout 180 "${DDNS_PODMAN[@]}" run "${SECURE[@]}" \
    -e DNS_ENDPOINT="$DNS" "${opts[@]}" "$image" "$@" >"$RUNS/$name.out" 2>&1 || status=$?
}
output() { cat "$RUNS/$1.out"; }
show() { sed 's/^/        | /' "$RUNS/$1.out"; }
volume() {  # volume NAME: a new podman volume; its directory on this machine in $mount
  ddns_podman volume create "$1" >/dev/null
  mount=$(ddns_podman volume inspect --format '{{.Mountpoint}}' "$1")
}
make_state() {  # make_state DIR: an empty state, as an operator makes it
  printf '{}' >"$1/database.json"
  chown "$UID_OF_IMAGE:$UID_OF_IMAGE" "$1/database.json"
  chmod 0600 "$1/database.json"
}
config_dir() {  # config_dir NAME SECRET: a config directory for the containers
  mkdir -p "$RUNS/$1"
  printf '{"appid": "%s", "appsecret": "%s", "domain": "example.com", "key": "home", "loop": 1, "sleep": 0, "ipv4": 1, "ipv6": 0, "ipv4host": "%s"}\n' \
    "$KEY_ID" "$2" "$LOOKUP" >"$RUNS/$1/config.json"
  chown -R "$UID_OF_IMAGE:$UID_OF_IMAGE" "$RUNS/$1"
  chmod 0600 "$RUNS/$1/config.json"
}
config_dir config "$KEY_SECRET"
NOTICE="state /state/database.json not there yet; starting empty"

section "x86-64 image: a first run on an empty state volume"
volume state
before=$(count)
run_image first "$IMAGE" -v "$RUNS/config:/config:ro" -v state:/state
if [ "$status" -eq 0 ] && [ "$(output first)" = "$NOTICE" ]; then
  MISSING_STATE=native
  echo "this ddns-sync takes a missing --state as empty: the runs on new volumes start without database.json"
elif [ "$status" -eq 2 ] && grep -q 'database.json: No such file or directory' "$RUNS/first.out"; then
  MISSING_STATE=made
  echo "this ddns-sync takes no missing --state yet: each new volume gets database.json as {} (the account's, 0600) after its first run failed so, and the run is repeated:"
  show first
  make_state "$mount"
  before=$(count)
  run_image first "$IMAGE" -v "$RUNS/config:/config:ro" -v state:/state
else
  MISSING_STATE=unknown
fi
show first
expect "the first run ends with 0, printing $([ "$MISSING_STATE" = native ] && echo "only the notice" || echo nothing)" \
  test "$status:$(output first)" = "0:$([ "$MISSING_STATE" = native ] && echo "$NOTICE")"
expect "it updated home.example.com to 203.0.113.10, every request verified by the stand-in" \
  test "$(value example.com home) $(since "$before" | sort | uniq -c | tr -s ' ' | tr '\n' ';')" = \
  "203.0.113.10  1 DescribeDomainRecords yes; 1 UpdateDomainRecord yes;"
expect "database.json on the volume holds the address and the record id, the account's" \
  test "$(jq -r '.ipv4 + " " + .ipv4recordid' "$mount/database.json") $(stat -c %u "$mount/database.json")" = \
  "203.0.113.10 100001 $UID_OF_IMAGE"

section "x86-64 image: a second run with nothing to do"
state_before=$(cat "$mount/database.json")
before=$(count)
run_image second "$IMAGE" -v "$RUNS/config:/config:ro" -v state:/state
show second
expect "the second run ends with 0, prints nothing, sends nothing, leaves database.json as it was" \
  test "$status|$(output second)|$(count)|$(cat "$mount/database.json")" = "0||$before|$state_before"

section "x86-64 image: --check"
run_image check "$IMAGE" -v "$RUNS/config:/config:ro" -v state:/state -- --check
show check
expect "--check ends with 0 and says the record is up to date, with the secret from config.json, and no warning" \
  bash -c '[ "$1" = 0 ] && grep -qx "state    /state/database.json" "$2" && grep -qx "secret   from config.json" "$2" &&
    grep -q "^A  *up to date A home.example.com 203.0.113.10$" "$2" && ! grep -q "^warning" "$2"' - "$status" "$RUNS/check.out"

section "x86-64 image: the secret from the credential directory"
config_dir config-nosecret ""
mkdir -p "$RUNS/credentials"
printf '%s\n' "$KEY_SECRET" >"$RUNS/credentials/appsecret"
chown -R "0:$UID_OF_IMAGE" "$RUNS/credentials"
chmod 0750 "$RUNS/credentials"
chmod 0440 "$RUNS/credentials/appsecret"
set_address 203.0.113.20
before=$(count)
run_image without-credential "$IMAGE" -v "$RUNS/config-nosecret:/config:ro" -v state:/state
show without-credential
expect "without the mount, config.json's empty secret is refused by the service (status 3), nothing changed" \
  test "$status $(value example.com home)" = "3 203.0.113.10"
run_image credential "$IMAGE" -v "$RUNS/config-nosecret:/config:ro" -v state:/state \
  -v "$RUNS/credentials:/run/credentials:ro"
show credential
expect "with /run/credentials/appsecret the run ends with 0, prints nothing, and the update went through verified" \
  test "$status|$(output credential)|$(value example.com home)|$(since "$before" | grep -c 'UpdateDomainRecord yes')" = \
  "0||203.0.113.20|1"
run_image credential-check "$IMAGE" -v "$RUNS/config-nosecret:/config:ro" -v state:/state \
  -v "$RUNS/credentials:/run/credentials:ro" -- --check
expect "--check says: secret from the credential appsecret" grep -qx "secret   from the credential appsecret" "$RUNS/credential-check.out"

section "x86-64 image: an unwritable state mount"
set_address 203.0.113.30
state_before=$(cat "$mount/database.json")
run_image unwritable "$IMAGE" -v "$RUNS/config:/config:ro" -v state:/state:ro
show unwritable
# The record holds the address, so the status is 0; the state stays as it was.
expect "the run says the state was not written and ends with 0 (the record was updated)" \
  bash -c '[ "$1" = 0 ] && [ "$(wc -l <"$2")" = 1 ] && grep -q "^state not written: /state/database.json: " "$2"' \
  - "$status" "$RUNS/unwritable.out"
expect "nothing lost: database.json is byte for byte what it was, the record holds 203.0.113.30" \
  test "$(cat "$mount/database.json")|$(value example.com home)" = "$state_before|203.0.113.30"
before=$(count)
run_image writable-again "$IMAGE" -v "$RUNS/config:/config:ro" -v state:/state
expect "the next run on a writable mount confirms the record, sends no update, stores 203.0.113.30" \
  test "$status|$(output writable-again)|$(since "$before" | tr '\n' ';')|$(jq -r .ipv4 "$mount/database.json")" = \
  "0||DescribeDomainRecords yes;|203.0.113.30"

# ---- the aarch64 image under qemu ---------------------------------------------------------
section "aarch64 image under qemu-aarch64-static"
QEMU=$(command -v qemu-aarch64-static)
# The image's own entry, run by the emulator (this machine has no binfmt_misc for it).
entry=$(inspect "$IMAGE_ARM" '{{json .Config.Entrypoint}}' | jq -c '["/qemu-aarch64-static"] + .')
run_image arm-version "$IMAGE_ARM" --arch arm64 -v "$QEMU:/qemu-aarch64-static:ro" --entrypoint "$entry" -- --version
show arm-version
expect "--version of the aarch64 image: ddns-sync $VERSION" test "$status $(head -n 1 "$RUNS/arm-version.out")" = "0 ddns-sync $VERSION"
volume state-arm
set_address 203.0.113.40
[ "$MISSING_STATE" = native ] || make_state "$mount"
before=$(count)
run_image arm-update "$IMAGE_ARM" --arch arm64 -v "$QEMU:/qemu-aarch64-static:ro" --entrypoint "$entry" \
  -v "$RUNS/config:/config:ro" -v state-arm:/state
show arm-update
expect "one update by the aarch64 image: status 0, home.example.com at 203.0.113.40, verified, stored" \
  test "$status|$(value example.com home)|$(since "$before" | grep -c 'UpdateDomainRecord yes')|$(jq -r .ipv4 "$mount/database.json")" = \
  "0|203.0.113.40|1|203.0.113.40"

# ---- Kubernetes --------------------------------------------------------------------------
section "contrib/kubernetes/: the API schemas (kubernetes-models $KUBERNETES_MODELS)"
"${MANIFESTS[@]}" objects "$KUBE" "$RUNS/objects.json"
"${MANIFESTS[@]}" broken "$KUBE" "$RUNS/broken.json"
node "$ROOT/tests/image/validate.mjs" "$WORK/npm" "$RUNS/objects.json" >"$RUNS/schemas.out" 2>&1 && status=0 || status=$?
show schemas
expect "every object of contrib/kubernetes/ is valid" test "$status" = 0
node "$ROOT/tests/image/validate.mjs" "$WORK/npm" "$RUNS/broken.json" >"$RUNS/broken.out" 2>&1 && status=0 || status=$?
expect "a CronJob with four faults is refused, each named" \
  bash -c '[ "$1" = 1 ] && grep -q concurrencyPolicy "$2" && grep -q backoffLimit "$2" && grep -q operator "$2" && grep -q restartPolicy "$2"' \
  - "$status" "$RUNS/broken.out"
"${MANIFESTS[@]}" check "$KUBE" "$VERSION" "$UID_OF_IMAGE" >"$RUNS/manifests.out" 2>&1 && status=0 || status=$?
cat "$RUNS/manifests.out"
expect "the jobs' settings, the restricted pod security standard, the mounts, kustomization.yaml" test "$status" = 0

section "contrib/kubernetes/: the update job's pod with podman kube play"
# Does this ddns-sync keep the names of "hosts"? A configuration that names one twice tells.
printf '{"domain": "example.com", "key": "a", "hosts": [{"key": "a"}]}' >"$RUNS/hosts-probe.json"
printf '{}' >"$RUNS/hosts-probe-state.json"
# (its exit status is 2 either way: the output tells, read whole before it is searched)
probe=$("$SMALL" --config "$RUNS/hosts-probe.json" --state "$RUNS/hosts-probe-state.json" 2>&1 || true)
if grep -q 'is a.example.com again' <<<"$probe"; then
  mapfile -t NAMES < <("${MANIFESTS[@]}" names "$KUBE")
  echo "this ddns-sync keeps the names of \"hosts\": every name of the ConfigMap is checked"
else
  NAMES=("$("${MANIFESTS[@]}" names "$KUBE" | head -n 1)")
  echo "this ddns-sync does not read \"hosts\" yet: only the top-level name of the ConfigMap is checked (${NAMES[0]})"
fi
echo "the ConfigMap's lines the test changes:"
"${MANIFESTS[@]}" play "$KUBE" "$RUNS/kube" "$DNS" "$LOOKUP" "$LOOKUP2" | sed 's/^/  /'
"${MANIFESTS[@]}" play "$KUBE" "$RUNS/kube-verify" "$DNS" "$LOOKUP" "$LOOKUP2" --verify >/dev/null
echo "the Secret goes in as podman 4.3 reads one (its values in \"data\" as they stand: it decodes no base64 and reads no \"stringData\")"
ddns_podman secret create ddns-sync-home-credentials "$RUNS/kube/secret.yaml" >/dev/null
set_address 203.0.113.50
pod_run() {  # pod_run NAME POD [PLAY_FILE]: the pod's container's exit status in $status, its new lines in $RUNS/NAME.out
  local name=$1 pod=$2 container=$2-ddns-sync seen
  seen=$(ddns_podman logs "$container" 2>/dev/null | wc -l) || seen=0
  if [ $# -gt 2 ]; then
    ddns_podman kube play --network host "$3" >"$RUNS/$name.play" 2>&1 || { cat "$RUNS/$name.play"; status=play; return 1; }
  else
    ddns_podman pod start "$pod" >/dev/null
  fi
  status=$(timeout 120 "${DDNS_PODMAN[@]}" wait "$container") || status=timeout
  ddns_podman logs "$container" 2>&1 | tail -n +"$((seen + 1))" >"$RUNS/$name.out"
}
before=$(count)
pod_run kube ddns-sync-home "$RUNS/kube/play.yaml" || bad "podman kube play refused the update job's pod"
if [ "$MISSING_STATE" != native ] && [ "$status" = 2 ]; then
  show kube
  echo "(the claim's new volume gets database.json as {}, and the pod is started again)"
  make_state "$(ddns_podman volume inspect --format '{{.Mountpoint}}' ddns-sync-home-state)"
  pod_run kube ddns-sync-home
fi
show kube
expect "the pod's infra container is podman's own pause image, built here (no pull: this namespace has no route out)" \
  bash -c '"$@" ps -a --filter pod=ddns-sync-home --format "{{.Image}}" | grep -q "^localhost/podman-pause:"' - "${DDNS_PODMAN[@]}"
KUBE_STATE=$(ddns_podman volume inspect --format '{{.Mountpoint}}' ddns-sync-home-state 2>/dev/null || echo /nonexistent)
expect "the pod ends with 0, printing $([ "$MISSING_STATE" = native ] && echo "only the notice" || echo nothing)" \
  test "$status|$(output kube)" = "0|$([ "$MISSING_STATE" = native ] && echo "$NOTICE")"
wrong=()
for name in "${NAMES[@]}"; do
  read -r key zone <<<"$name"
  [ "$(value "$zone" "$key")" = 203.0.113.50 ] || wrong+=("$key $zone: $(value "$zone" "$key")")
done
expect "the names now hold 203.0.113.50 (${#NAMES[@]} checked), every request verified${wrong[*]:+; not: ${wrong[*]}}" \
  test "${#wrong[@]}|$(since "$before" | grep -vc ' yes$')" = "0|0"
expect "the state on the claim's volume holds the address" test "$(jq -r .ipv4 "$KUBE_STATE/database.json" 2>/dev/null)" = 203.0.113.50
before=$(count)
pod_run kube-again ddns-sync-home
expect "the next run of the pod (the next schedule): 0, nothing printed, nothing sent" \
  test "$status|$(output kube-again)|$(count)" = "0||$before"
before=$(count)
pod_run kube-verify ddns-sync-home-verify "$RUNS/kube-verify/play.yaml" || bad "podman kube play refused the verify job's pod"
show kube-verify
expect "the verify job's pod on the same state: 0, nothing printed, each name confirmed once, no update" \
  test "$status|$(output kube-verify)|$(since "$before" | sort | uniq -c | tr -s ' ' | tr '\n' ';')" = \
  "0|| ${#NAMES[@]} DescribeDomainRecords yes;"

# ---- figures ------------------------------------------------------------------------------
section "figures: CPU in the container and directly, with the same trust store (https)"
mkdir -p "$RUNS/tls"
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=ddns-sync image test CA" -keyout "$RUNS/tls/ca.key" -out "$RUNS/tls/ca.pem" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
      -keyout "$RUNS/tls/server.key" -out "$RUNS/tls/server.csr" &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$RUNS/tls/ext.cnf" &&
    openssl x509 -req -in "$RUNS/tls/server.csr" -CA "$RUNS/tls/ca.pem" -CAkey "$RUNS/tls/ca.key" -CAcreateserial \
      -days 2 -extfile "$RUNS/tls/ext.cnf" -out "$RUNS/tls/server.pem"
} >"$RUNS/tls/openssl.log" 2>&1 || { cat "$RUNS/tls/openssl.log"; bad "no test CA"; finish; }
# The image's store with the test CA added as update-ca-certificates adds one: to the
# bundle and as a hash link. The container gets it at /etc/ssl/certs, and so does this
# namespace for the direct runs.
TRUST=$RUNS/trust
cp -a "$ROOT/build/image/x86_64/rootfs/etc/ssl/certs" "$TRUST"
cat "$RUNS/tls/ca.pem" >>"$TRUST/ca-certificates.crt"
cp "$RUNS/tls/ca.pem" "$TRUST/ddns-sync-image-test-ca.pem"
hash=$(openssl x509 -hash -noout -in "$RUNS/tls/ca.pem")
n=0; while [ -e "$TRUST/$hash.$n" ]; do n=$((n + 1)); done
ln -s ddns-sync-image-test-ca.pem "$TRUST/$hash.$n"
mount --bind "$TRUST" /etc/ssl/certs
start_standin tls --tls "$RUNS/tls/server.pem" "$RUNS/tls/server.key" --address-per-request
TLS_DNS=$(url tls dns) TLS_LOOKUP=$(url tls lookup)/v4
PASSES=500
mkdir -p "$RUNS/cpu-config" "$RUNS/cpu-direct"
printf '{"appid": "%s", "appsecret": "%s", "domain": "example.com", "key": "home", "loop": %d, "sleep": 0, "ipv4": 1, "ipv6": 0, "ipv4host": "%s"}\n' \
  "$KEY_ID" "$KEY_SECRET" "$PASSES" "$TLS_LOOKUP" >"$RUNS/cpu-config/config.json"
chown -R "$UID_OF_IMAGE:$UID_OF_IMAGE" "$RUNS/cpu-config" "$RUNS/cpu-direct"
chmod 0600 "$RUNS/cpu-config/config.json"
chmod 0700 "$RUNS/cpu-direct"
volume cpu-state
CPU_STATE=$mount
# A state that holds the record id and an old address: every pass sends an update.
cpu_state() {
  printf '{"ipv4": "%s", "ipv4recordid": "100001", "ipv6": "", "ipv6recordid": "", "lasttime": "2026-01-01 00:00:00"}' "$OLD" >"$1/database.json"
  chown "$UID_OF_IMAGE:$UID_OF_IMAGE" "$1/database.json"
  chmod 0600 "$1/database.json"
}
# CPU time of a cgroup in ns (cgroup v1's cpuacct, or v2's cpu.stat).
if [ -d /sys/fs/cgroup/cpuacct ]; then
  CG=/sys/fs/cgroup/cpuacct CG_MEMORY=/sys/fs/cgroup/memory
  cg_cpu() { [ -f "$CG/$1/cpuacct.usage" ] && cat "$CG/$1/cpuacct.usage" || echo 0; }
  cg_peak() { cat "$CG_MEMORY/$1/memory.max_usage_in_bytes"; }
  cg_procs() { echo "$1" >"$CG/$2/cgroup.procs" && echo "$1" >"$CG_MEMORY/$2/cgroup.procs"; }
  cg_make() { mkdir -p "$CG/$1" "$CG_MEMORY/$1"; }
elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  CG=/sys/fs/cgroup CG_MEMORY=/sys/fs/cgroup
  cg_cpu() { [ -f "$CG/$1/cpu.stat" ] && awk '$1 == "usage_usec" { print $2 * 1000 }' "$CG/$1/cpu.stat" || echo 0; }
  cg_peak() { cat "$CG/$1/memory.peak"; }
  cg_procs() { echo "$1" >"$CG/$2/cgroup.procs"; }
  cg_make() { mkdir -p "$CG/$1" && { echo "+cpu +memory" >"$CG/$1/cgroup.subtree_control"; } 2>/dev/null; }
else
  CG=
fi
container_cpu() {  # container_cpu ARGS...: one run; "STATUS IN-CONTAINER CONMON+RUNC PODMAN-COMMAND WALL" (ns)
  local p c t status=0
  p=$(cg_cpu ddns-image-test-cpu) c=$(cg_cpu ddns-image-test-cpu/conmon)
  /usr/bin/time -f '%e %U %S' -o "$RUNS/time.out" "${DDNS_PODMAN[@]}" run \
    "${SECURE[@]}" --cgroup-parent /ddns-image-test-cpu -e DNS_ENDPOINT="$TLS_DNS" \
    -v "$RUNS/cpu-config:/config:ro" -v cpu-state:/state -v "$TRUST:/etc/ssl/certs:ro" "$IMAGE" "$@" >"$RUNS/cpu.out" 2>&1 ||
    status=$?
  t=$(awk '{ printf "%.0f %.0f", ($2 + $3) * 1000000000, $1 * 1000000000 }' "$RUNS/time.out")
  echo "$status $(( $(cg_cpu ddns-image-test-cpu) - p - ($(cg_cpu ddns-image-test-cpu/conmon) - c) )) $(( $(cg_cpu ddns-image-test-cpu/conmon) - c )) $t"
}
direct_cpu() {  # direct_cpu ARGS...: one run of the image's file as the image's account; "STATUS CPU" (ns)
  local p status=0
  p=$(cg_cpu ddns-image-test-direct)
  (cg_procs "$BASHPID" ddns-image-test-direct
   exec env -i DNS_ENDPOINT="$TLS_DNS" /usr/bin/setpriv --reuid "$UID_OF_IMAGE" --regid "$UID_OF_IMAGE" --clear-groups \
     "$ROOT/build/image/x86_64/rootfs/usr/bin/ddns-sync" --config "$RUNS/cpu-config/config.json" \
     --state "$RUNS/cpu-direct/database.json" "$@") >"$RUNS/cpu.out" 2>&1 || status=$?
  echo "$status $(( $(cg_cpu ddns-image-test-direct) - p ))"
}
ms() { awk -v n="$1" 'BEGIN { printf "%.1f ms", n / 1000000 }'; }
if [ -z "$CG" ]; then
  echo "CPU and memory: not measured (no cgroup file system at /sys/fs/cgroup)"
else
  cg_make ddns-image-test-cpu
  cg_make ddns-image-test-direct
  ROUNDS=9
  : >"$RUNS/cpu.rounds"
  one_container() {
    cpu_state "$CPU_STATE"
    read -r status c_run c_engine c_cli c_wall < <(container_cpu)
    [ "$status" = 0 ] && [ ! -s "$RUNS/cpu.out" ] || { show cpu; bad "the container's run over TLS did not end with 0 and silently"; return 1; }
    read -r status c_ver _ < <(container_cpu --version)
    [ "$status" = 0 ] || { show cpu; bad "--version in the container did not end with 0"; return 1; }
  }
  one_direct() {
    cpu_state "$RUNS/cpu-direct"
    read -r status d_run < <(direct_cpu)
    [ "$status" = 0 ] && [ ! -s "$RUNS/cpu.out" ] || { show cpu; bad "the direct run over TLS did not end with 0 and silently"; return 1; }
    read -r status d_ver < <(direct_cpu --version)
    [ "$status" = 0 ] || { show cpu; bad "--version directly did not end with 0"; return 1; }
  }
  # In alternating order: the container first in odd rounds, the direct runs first in
  # even ones. Other work on the machine only ever adds to a run's CPU time, so each
  # figure is the least of its rounds; the engine's part inside the container's cgroup
  # (runc's init before the program: what a container that only prints the version costs
  # beyond the file run directly) is taken out of the container's.
  # A machine busy with other work can hold a whole series of rounds up: a ratio over
  # the bound takes a second series, and the least of both counts (each line says so).
  # The ratio is a figure to reach, printed "reached" or "missed" as the benchmark's are,
  # not a check: on a shared machine it moves with the other work (see the README).
  measure() {
    local r
    for ((r = 1; r <= ROUNDS; r++)); do
      if ((r % 2)); then one_container && one_direct || return 1; else one_direct && one_container || return 1; fi
      echo "$c_run $d_run $c_ver $d_ver $c_engine $c_cli $c_wall" >>"$RUNS/cpu.rounds"
    done
  }
  least() { awk -v c="$1" '{ print $c }' "$RUNS/cpu.rounds" | sort -n | head -n 1; }
  figures() {
    c_run=$(least 1) d_run=$(least 2) c_ver=$(least 3) d_ver=$(least 4) c_engine=$(least 5) c_cli=$(least 6) c_wall=$(least 7)
    startup=$((c_ver - d_ver))
    program=$((c_run - startup))
    ratio=$(awk -v a="$program" -v b="$d_run" 'BEGIN { printf "%.3f", a / b }')
    echo "the least of $(wc -l <"$RUNS/cpu.rounds") rounds in alternating order, one run of $PASSES passes over https with an update each:"
    echo "  directly (the image's file, its account, the same trust store):  $(ms "$d_run") CPU"
    echo "  in the container, all its cgroup:                                $(ms "$c_run") CPU"
    echo "    of which the engine's start-up inside it (--version in the container $(ms "$c_ver") - directly $(ms "$d_ver")): $(ms "$startup")"
    echo "    the program:                                                   $(ms "$program") CPU, $ratio x the direct run (bound 1.1)"
    echo "  the engine outside the container, not counted above: conmon and runc $(ms "$c_engine") CPU, the podman command $(ms "$c_cli") CPU, $(ms "$c_wall") wall in all"
    echo "  each round (ms: container, directly, --version in the container, directly):$(awk '{ printf " %.0f/%.0f/%.0f/%.0f", $1 / 1e6, $2 / 1e6, $3 / 1e6, $4 / 1e6 }' "$RUNS/cpu.rounds")"
  }
  within() { awk -v r="$ratio" 'BEGIN { exit !(r <= 1.1) }'; }
  if measure; then
    figures
    if ! within; then
      echo "  over the bound after $ROUNDS rounds: $ROUNDS more"
      measure && figures
    fi
    echo "figure: the run in the container costs at most 1.1x the CPU of the direct run: $(within && echo reached || echo missed) ($ratio)"
  fi

  section "figures: the container's peak memory with the ConfigMap's configuration (https, a first run)"
  "${MANIFESTS[@]}" play "$KUBE" "$RUNS/mem" "$TLS_DNS" "$TLS_LOOKUP" "$(url second lookup)/v4" >/dev/null
  python3 -c 'import sys, yaml
for d in yaml.safe_load_all(open(sys.argv[1])):
    if d["kind"] == "ConfigMap": open(sys.argv[2], "w").write(d["data"]["config.json"])' "$RUNS/mem/play.yaml" "$RUNS/mem/config.json"
  chown "$UID_OF_IMAGE" "$RUNS/mem/config.json"
  volume mem-state
  [ "$MISSING_STATE" = native ] || make_state "$mount"
  cg_make ddns-image-test-memory
  run_image memory "$IMAGE" --cgroups no-conmon --cgroup-parent /ddns-image-test-memory -e DNS_ENDPOINT="$TLS_DNS" \
    -v "$RUNS/mem:/config:ro" -v mem-state:/state -v "$TRUST:/etc/ssl/certs:ro" \
    -v "$RUNS/credentials:/run/credentials:ro"
  peak=$(cg_peak ddns-image-test-memory)
  read -r request limit < <("${MANIFESTS[@]}" memory "$KUBE")
  show memory
  echo "  peak memory of the container's cgroup: $peak bytes ($(awk -v b="$peak" 'BEGIN { printf "%.1f MiB", b / 1048576 }')); the manifests: request $request, limit $limit bytes"
  expect "the run ended with 0 (${#NAMES[@]} name(s) kept)" test "$status" = 0
  expect "the memory request covers the peak, the limit twice the peak" test "$request" -ge "$peak" -a "$limit" -ge $((2 * peak))
fi
finish

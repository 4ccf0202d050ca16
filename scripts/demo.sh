#!/usr/bin/env bash
# Shows ddns-sync at work in one command, without a cloud account or a network:
# builds it, starts the loopback stand-ins of the DNS API and of the address-lookup
# service (build/tools/ddns-standin), checks the setup with --check, runs ddns-sync
# against them twice (the second time with --verbose), with a change of the public
# address in between, then adds a second name whose record does not exist yet, with
# "create": 1, checks and runs once more to have it made, and shows what the DNS
# service saw.
#
#   ./scripts/demo.sh
#
# DDNS_BUILD_DIR picks the build directory (default: build). DDNS_DEMO_BINARY names another
# ddns-sync to show (e.g. a small build for another machine; the stand-ins stay this
# machine's), DDNS_DEMO_RUNNER a program that runs it, with its arguments (e.g.
# qemu-mipsel-static). The demo's directory (binary,
# config.json, database.json, logs) is removed at the end, unless the demo failed or
# DDNS_DEMO_KEEP=1 is set.
# Exit status 0 when every request was verified by the stand-in, both records
# followed the address and the second name's record was made; 1 otherwise, with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# Only what the demo uses (the tests' tools, such as their proxy, are not among them).
ddns_install_only "${DDNS_DEMO_PACKAGES[@]}"

build=${DDNS_BUILD_DIR:-build}
binary=${DDNS_DEMO_BINARY:-$build/ddns-sync}
read -r -a runner <<<"${DDNS_DEMO_RUNNER:-}"
jobs=$(nproc 2>/dev/null || echo 2)
key_id=demo-key-id
key_secret=demo-key-secret
# The public addresses the lookup stand-ins answer: first these, then the second pair.
v4_first=203.0.113.10 v6_first=2001:db8::10
v4_second=203.0.113.20 v6_second=2001:db8::20

work=$(mktemp -d "${TMPDIR:-/tmp}/ddns-demo-XXXXXX")
pids=()
cleanup() {
  local status=$? pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ "${DDNS_DEMO_KEEP:-0}" = 1 ] || [ "$status" -ne 0 ]; then
    echo "(the demo's files are kept in $work)"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo
  echo "DEMO FAILED: $*"
  exit 1
}

section() {
  echo
  echo "== $*"
}

# --- build -----------------------------------------------------------------
section "Building ddns-sync and ddns-standin in $build/"
# Each command's output goes to the log (not the shell's, so a trap still prints here).
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDNS_BUILD_TESTS=ON >"$work/build.log" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" --target ddns-sync ddns-standin >>"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  fail "the build failed (last lines above)"
fi
[ -x "$binary" ] || fail "$binary was not built"
[ -x "$build/tools/ddns-standin" ] || fail "$build/tools/ddns-standin was not built (it needs DDNS_BUILD_TESTS=ON)"
echo "done"

# --- stand-ins -------------------------------------------------------------
# Starts one ddns-standin whose lookup service answers $2; waits for its URLs (the
# lookup, DNS and update servers', one line each; the demo uses the first two).
# The lookup stand-in answers the same address whatever the path, so the IPv6
# lookup gets a stand-in of its own, on ::1 (further arguments go to ddns-standin).
start_standin() {
  local name=$1 address=$2 i
  "$build/tools/ddns-standin" --key-id "$key_id" --key-secret "$key_secret" \
    --address "$address" --max-seconds 300 "${@:3}" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do
    if grep -q '^dns ' "$work/$name.out" 2>/dev/null; then
      return 0
    fi
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name.err" >&2 || true
  fail "ddns-standin ($name) did not print its URLs"
}

url_of() {  # url_of NAME lookup|dns
  sed -n "s/^$2 //p" "$work/$1.out"
}

section "Starting the stand-ins on loopback"
start_standin main "$v4_first"
start_standin v6 "$v6_first" --lookup-ipv6
dns=$(url_of main dns)
lookup4=$(url_of main lookup)
lookup6=$(url_of v6 lookup)
echo "DNS API:        $dns   (access key $key_id, zone example.com)"
echo "IPv4 lookup:    $lookup4/v4 answers $v4_first"
echo "IPv6 lookup:    $lookup6/v6 answers $v6_first"

# --- the records and requests as the DNS stand-in holds them ---------------
show_records() {
  curl -fsS "$dns/_admin/zone" |
    jq -r '.[] | select(.DomainName == "example.com" and (.RR == "home" or .RR == "vpn"))
           | "  \(.RR).example.com  \(.Type | . + " " * (4 - length))  \(.Value | . + " " * (16 - length))  (record id \(.RecordId))"'
}

record_value() {  # record_value A|AAAA [RR]
  curl -fsS "$dns/_admin/zone" |
    jq -r --arg t "$1" --arg rr "${2:-home}" \
      '[.[] | select(.DomainName == "example.com" and .RR == $rr and .Type == $t)][0].Value // ""'
}

requests_seen=0
# Prints the requests the DNS stand-in got since the last call.
show_requests() {
  local all count
  all=$(curl -fsS "$dns/_admin/requests")
  count=$(jq length <<<"$all")
  if [ "$count" -eq "$requests_seen" ]; then
    echo "  (none)"
  fi
  jq -r --argjson from "$requests_seen" '
    def unhex: ascii_downcase | explode | map(if . >= 97 then . - 87 else . - 48 end) | .[0] * 16 + .[1];
    def param($name):
      (.target | capture("[?&]" + $name + "=(?<v>[^&]*)").v // "")
      | gsub("%(?<h>[0-9A-Fa-f]{2})"; [.h | unhex] | implode);
    .[$from:][]
    | (if .action == "UpdateDomainRecord"
       then "RecordId=\(param("RecordId")) Type=\(param("Type")) Value=\(param("Value"))"
       elif .action == "AddDomainRecord"
       then "RR=\(param("RR")) Type=\(param("Type")) Value=\(param("Value"))"
       else "RRKeyWord=\(param("RRKeyWord")) TypeKeyWord=\(param("TypeKeyWord"))" end) as $args
    | "  \(.action | . + " " * (22 - length)) \($args | . + " " * (46 - length)) status \(.status)\(if .code != "" then " " + .code else "" end)  verified: \(.verified)",
      (.problems[] | "      problem: \(.)")' <<<"$all"
  requests_seen=$count
}

# --- the demo's directory ------------------------------------------------------
cp "$binary" "$work/ddns-sync"
[ ${#runner[@]} -eq 0 ] || echo "ddns-sync: $binary, run by ${runner[*]}"
cat >"$work/config.json" <<EOF
{
  "appid": "$key_id",
  "appsecret": "$key_secret",
  "domain": "example.com",
  "key": "home",
  "loop": 2,
  "sleep": 1,
  "ipv4": 1,
  "ipv6": 1,
  "logtime": 0,
  "ipv4host": "$lookup4/v4",
  "ipv6host": "$lookup6/v6"
}
EOF
chmod 600 "$work/config.json"
printf '{}' >"$work/database.json"

section "The demo's directory: $work"
echo "config.json:"
sed 's/^/  /' "$work/config.json"
echo "database.json: {}"

section "Records before"
show_records
v4_before=$(record_value A)
v6_before=$(record_value AAAA)

section "Checking the setup: DNS_ENDPOINT=$dns ./ddns-sync --check"
check_status=0
state_before=$(cat "$work/database.json")
env -u TEMP -u TMP DNS_ENDPOINT="$dns" timeout 60 ${runner[@]+"${runner[@]}"} "$work/ddns-sync" --check >"$work/check.stdout" \
  2>"$work/check.stderr" || check_status=$?
sed 's/^/  | /' "$work/check.stdout" "$work/check.stderr"
echo "exit status $check_status"
echo "requests the DNS stand-in got:"
show_requests
[ "$check_status" -eq 0 ] || fail "ddns-sync --check ended with status $check_status"
grep -q "^A  *would update A home.example.com $v4_before -> $v4_first\$" "$work/check.stdout" ||
  fail "the check does not say that the A record would be updated"
[ "$(curl -fsS "$dns/_admin/requests" | jq '[.[] | select(.action == "UpdateDomainRecord")] | length')" -eq 0 ] ||
  fail "the check sent an update"
[ "$(cat "$work/database.json")" = "$state_before" ] || fail "the check changed database.json"
[ ! -e "$work/.database.json.lock" ] || fail "the check made a lock file"

# What a run is to print on standard output, exactly; empty: nothing.
expected_out=
run_updater() {  # run_updater N [OPTION]...
  local n=$1
  shift
  local out=$work/run$n.stdout err=$work/run$n.stderr
  section "Run $n: DNS_ENDPOINT=$dns ./ddns-sync${*:+ $*}   (loop 2, sleep 1)"
  local status=0
  # TEMP and TMP unset: the base directory is the executable's own directory.
  env -u TEMP -u TMP DNS_ENDPOINT="$dns" timeout 60 ${runner[@]+"${runner[@]}"} "$work/ddns-sync" "$@" >"$out" 2>"$err" || status=$?
  echo "exit status $status"
  if [ "$*" = --verbose ]; then
    echo "its --verbose lines:"
    sed 's/^/  | /' "$err"
    [ -s "$err" ] || fail "ddns-sync --verbose printed no line"
    ! grep -qF "$key_secret" "$err" || fail "the --verbose lines hold the access key secret"
    : >"$err"  # the lines were expected; only what else it printed counts below
  fi
  if [ -s "$out" ] || [ -s "$err" ]; then
    echo "it printed:"
    sed 's/^/  | /' "$out" "$err"
  else
    echo "it printed nothing${*:+ else} (all went well)"
  fi
  echo "requests the DNS stand-in got:"
  show_requests
  echo "records now:"
  show_records
  echo "database.json now:"
  sed 's/^/  /' "$work/database.json"
  echo
  [ "$status" -eq 0 ] || fail "ddns-sync ended with status $status"
  local unverified
  unverified=$(curl -fsS "$dns/_admin/requests" | jq '[.[] | select(.verified != "yes")] | length')
  [ "$unverified" -eq 0 ] || fail "$unverified request(s) failed the stand-in's checks (problems shown above)"
  if [ -n "$expected_out" ]; then
    [ "$(cat "$out")" = "$expected_out" ] || fail "run $n did not print just: $expected_out"
    [ ! -s "$err" ] || fail "ddns-sync printed diagnostic lines in run $n (shown above)"
  elif [ -s "$out" ] || [ -s "$err" ]; then
    fail "ddns-sync printed messages in run $n (shown above)"
  fi
}

run_updater 1
[ "$(record_value A)" = "$v4_first" ] || fail "after run 1 the A record is '$(record_value A)', not $v4_first"
[ "$(record_value AAAA)" = "$v6_first" ] || fail "after run 1 the AAAA record is '$(record_value AAAA)', not $v6_first"

section "The public addresses change: $v4_second and $v6_second"
curl -fsS "$lookup4/_admin/set?addr=$v4_second" >/dev/null
curl -fsS "$lookup6/_admin/set?addr=$(jq -rn --arg a "$v6_second" '$a | @uri')" >/dev/null
echo "IPv4 lookup now answers $(curl -fsS "$lookup4/v4"), IPv6 lookup $(curl -fsS "$lookup6/v6")"

run_updater 2 --verbose

# --- a name made when asked ---------------------------------------------------
section "A second name, vpn.example.com, which has no record yet: hosts gains {\"key\": \"vpn\", \"create\": 1, \"ipv6\": 0}"
jq '. + {hosts: [{key: "vpn", create: 1, ipv6: 0}]}' "$work/config.json" >"$work/config.json.new"
mv "$work/config.json.new" "$work/config.json"
chmod 600 "$work/config.json"
echo "config.json now:"
sed 's/^/  /' "$work/config.json"
[ -z "$(record_value A vpn)" ] || fail "the zone holds an A record of vpn already"

section "Checking it: DNS_ENDPOINT=$dns ./ddns-sync --check"
check_status=0
env -u TEMP -u TMP DNS_ENDPOINT="$dns" timeout 60 ${runner[@]+"${runner[@]}"} "$work/ddns-sync" --check >"$work/check2.stdout" \
  2>"$work/check2.stderr" || check_status=$?
sed 's/^/  | /' "$work/check2.stdout" "$work/check2.stderr"
echo "exit status $check_status"
echo "requests the DNS stand-in got:"
show_requests
[ "$check_status" -eq 0 ] || fail "ddns-sync --check ended with status $check_status"
grep -q "^A vpn.example.com  would create A vpn.example.com $v4_second\$" "$work/check2.stdout" ||
  fail "the check does not say that the A record of vpn would be made"
[ "$(curl -fsS "$dns/_admin/requests" | jq '[.[] | select(.action == "AddDomainRecord")] | length')" -eq 0 ] ||
  fail "the check made a record"

expected_out="vpn.example.com: created A vpn.example.com $v4_second"
run_updater 3
expected_out=
vpn_id=$(curl -fsS "$dns/_admin/zone" |
  jq -r '[.[] | select(.DomainName == "example.com" and .RR == "vpn" and .Type == "A")][0].RecordId // ""')
[ -n "$vpn_id" ] || fail "after run 3 the zone holds no A record of vpn"

# --- verdict -------------------------------------------------------------------
section "Result"
problems=()
requests=$(curl -fsS "$dns/_admin/requests")
total=$(jq length <<<"$requests")
unverified=$(jq '[.[] | select(.verified != "yes")] | length' <<<"$requests")
updates=$(jq '[.[] | select(.action == "UpdateDomainRecord")] | length' <<<"$requests")
[ "$total" -gt 0 ] || problems+=("the DNS stand-in got no request")
[ "$unverified" -eq 0 ] || problems+=("$unverified of $total requests failed the stand-in's checks")
[ "$(record_value A)" = "$v4_second" ] || problems+=("the A record holds '$(record_value A)', not $v4_second")
[ "$(record_value AAAA)" = "$v6_second" ] || problems+=("the AAAA record holds '$(record_value AAAA)', not $v6_second")
[ "$(jq -r .ipv4 "$work/database.json")" = "$v4_second" ] || problems+=("database.json does not hold $v4_second")
[ "$(jq -r .ipv6 "$work/database.json")" = "$v6_second" ] || problems+=("database.json does not hold $v6_second")
adds=$(jq '[.[] | select(.action == "AddDomainRecord")] | length' <<<"$requests")
[ "$adds" -eq 1 ] || problems+=("$adds records made, not 1")
[ "$(record_value A vpn)" = "$v4_second" ] || problems+=("the A record of vpn holds '$(record_value A vpn)', not $v4_second")
[ "$(jq -r '.hosts[0].ipv4recordid' "$work/database.json")" = "$vpn_id" ] ||
  problems+=("database.json does not hold the id $vpn_id of the record made")
if [ ${#problems[@]} -gt 0 ]; then
  printf '  %s\n' "${problems[@]}"
  fail "${#problems[@]} check(s) failed"
fi
echo "  $total requests ($updates updates, $adds record made), every one verified by the stand-in (signature, parameters, time stamp, nonce)"
echo "  home.example.com A:    $v4_before -> $v4_first -> $v4_second"
echo "  home.example.com AAAA: $v6_before -> $v6_first -> $v6_second"
echo "  vpn.example.com A:     (none) -> $v4_second, made (record id $vpn_id)"
echo "DEMO OK"

#!/usr/bin/env bash
# Speed and footprint of ddns-sync, side by side with references and a peer, against the
# loopback stand-ins of tools/ddns_standin_main.cpp, all inside a private network and
# mount namespace (unshare -n -m; root), so that nothing run here can reach another host:
#   floor      bench/floor.cpp: libcurl + OpenSSL doing the same requests and state
#              writes and nothing else, one reused easy handle per host;
#   cron+curl  bench/cron-curl.sh run once per pass: curl, openssl, date, sync, mv;
#   inadyn     Debian's generic dynamic-DNS client (no support for this DNS service): its
#              "custom" provider against the stand-in's plain update server (basic
#              authentication, host and address in the query), one run with --once;
#   ddclient   Debian's ddclient, another generic dynamic-DNS client: its dyndns2 protocol
#              over https against the stand-in's update server (/nic/update, every name
#              of a run in one request), the address given in its configuration (use=ip);
#   small      the small build of ddns-sync, when one is built (see below).
# Cases (plain: the DNS API over http; tls: over https, the lookup over http in both):
#   cold, cold-tls  one start with loop 1: a changed address, one update (ddns-sync and
#                   the floor confirm the record with one request first), one state write;
#   same            one run of PASSES passes, sleep 0, the address never changes;
#   change,         one run of PASSES passes, sleep 0, a new address and an update
#   change-tls      every pass;
#   long-tls        change-tls with 10 x PASSES passes, ddns-sync only, for its peak RSS;
#   names-change    100 names in example.com (host001 ... host100), one run with loop 1, every
#                   address changed: ddns-sync keeping all of them with "hosts" (one lookup,
#                   a confirming request and an update per name on one connection), ddclient
#                   with the same names in one configuration, and ddns-sync run once per name
#                   (100 one-name runs, one after the other, each with its own files);
#   names-same      the same 100 names, none changed: ddns-sync with "hosts" and one
#                   one-name run, no API request in either.
# The names cases need a ddns-sync that knows "hosts" (its --check has no "setting  hosts"
# row for it); with another, its rows say "not measured: this build has no hosts" and the
# other programs of those cases are measured all the same.
# The TLS servers use a throwaway test CA, trusted the way a real machine trusts a CA: it
# is added to a copy of the system's store (/etc/ssl/certs: the bundle and a hash link),
# bind-mounted over /etc/ssl/certs inside the namespace; every program keeps its default
# trust settings and verifies the server.
#
#   bench/run.sh                       the full measurement, table, ratios and figures
#   bench/run.sh --smoke               a few passes of each case: checks that every
#                                      program does the work, judges no figure (the
#                                      names figures of its one run each are printed)
#   bench/run.sh --check-instructions  steady-state instructions per pass (callgrind) of
#                                      ddns-sync <= 1.3 x the floor's, and the names-same
#                                      run's <= 1.2 x the one-name run's, else exit 1
# Options: --runs N (timed runs per program and case, default 10), --passes N (default
# 1000), --cron-passes N (cron+curl passes per steady run, default 50), --no-build.
# BENCH_NO_PERF=1 takes CPU from bash's `time` even where perf works. BENCH_SMALL_BINARY
# names a small build of ddns-sync to measure; else the full run builds one (Release,
# cmake -DDDNS_SMALL_BUILD=ON, in build-bench-small) and the other modes take the one of
# scripts/small-build.sh (build-small/ddns-sync, rebuilt first unless --no-build) when
# it exists; without one the small rows say "not built".
#
# CPU is the task-clock of `perf stat` (user + sys of the program and its children, ns
# resolution); without perf it is user + sys from bash's `time` (1 ms resolution). Peak
# RSS is "Maximum resident set size" of /usr/bin/time -v in separate runs, so that no
# wrapper's memory or CPU enters a figure. Private memory is read from
# /proc/PID/smaps_rollup in the pause after the first pass of a separate probe run
# (ddns-sync: sleep 2; inadyn: period 2 s, two updates at most, stopped after the
# reading). Instructions are callgrind's Ir: for a cold case the whole run; for a
# steady case two runs per program,
# K1 and K2 passes, and (Ir(K2) - Ir(K1)) / (K2 - K1) per pass, which leaves start-up
# out; Ir(K2) / K2 is printed too.
set -euo pipefail
# The whole script is one block, read before it runs: an edit of this file while a
# (long) run goes on cannot change what that run does.
{

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
WORK=$BUILD/bench-work
MODE=full
RUNS=10
PASSES=1000
CRON_PASSES=50
BUILD_FIRST=1
# callgrind pass counts: ddns-sync and floor, cron+curl (each cron pass is a new process
# tree, so a few passes give its per-pass figure; under valgrind each exec costs ~1 s)
CG_K1=10 CG_K2=210 CG_CRON_K1=1 CG_CRON_K2=5

ARGS=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) MODE=smoke ;;
    --check-instructions) MODE=check ;;
    --runs) RUNS=$2; shift ;;
    --passes) PASSES=$2; shift ;;
    --cron-passes) CRON_PASSES=$2; shift ;;
    --no-build) BUILD_FIRST=0 ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$MODE" = smoke ]; then
  RUNS=1 PASSES=5 CRON_PASSES=2
fi
if [ "$MODE" = check ]; then CG_K1=10 CG_K2=110; fi
[ "$RUNS" -ge 1 ] && [ "$PASSES" -ge 2 ] && [ "$CRON_PASSES" -ge 1 ] || { echo "bad counts" >&2; exit 2; }

log() { printf '%s\n' "$*" >&2; }

# ---- packages and build -------------------------------------------------------------

. "$ROOT/scripts/deps.sh"
ddns_install_deps "${DDNS_BENCH_PACKAGES[@]}"
# perf is optional (CPU falls back to bash's `time`); the smoke run does without it.
if [ "$MODE" = full ] && ! command -v perf >/dev/null; then
  ddns_install_deps linux-perf >/dev/null 2>&1 || log "perf is not available: CPU from bash's time"
fi

# Builds take at most six cores: the machine is shared.
BUILD_JOBS=$(nproc 2>/dev/null || echo 2)
[ "$BUILD_JOBS" -le 6 ] || BUILD_JOBS=6
if [ "$BUILD_FIRST" = 1 ]; then
  log "building Release into $BUILD"
  mkdir -p "$BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDDNS_BUILD_TESTS=ON >"$BUILD/bench-cmake.log" 2>&1 ||
    { cat "$BUILD/bench-cmake.log" >&2; exit 1; }
  cmake --build "$BUILD" -j "$BUILD_JOBS" --target ddns-sync ddns-standin >"$BUILD/bench-build.log" 2>&1 ||
    { tail -40 "$BUILD/bench-build.log" >&2; exit 1; }
  # The floor with the flags of CMake's Release build.
  ${CXX:-c++} -std=c++20 -O3 -DNDEBUG -Wall -Wextra -o "$BUILD/floor" "$ROOT/bench/floor.cpp" \
    $(pkg-config --cflags --libs libcurl libcrypto)
fi
for f in "$BUILD/ddns-sync" "$BUILD/tools/ddns-standin" "$BUILD/floor"; do
  [ -x "$f" ] || { echo "missing $f (run without --no-build)" >&2; exit 1; }
done
# The small build: the full run builds its own (Release, in build-bench-small); the other
# modes take scripts/small-build.sh's build-small, brought up to date first unless
# --no-build is given.
SMALL_BIN=${BENCH_SMALL_BINARY:-}
SMALL_DECIDED=${BENCH_IN_NAMESPACE:-}  # inside the namespace: as decided outside
small_build() {  # small_build DIR [CMAKE ARGS...]: configures when asked, builds ddns-sync
  local dir=$1; shift
  mkdir -p "$dir"
  { [ $# -eq 0 ] || cmake -S "$ROOT" -B "$dir" "$@" >"$dir/bench-cmake.log" 2>&1; } &&
    cmake --build "$dir" -j "$BUILD_JOBS" --target ddns-sync >"$dir/bench-build.log" 2>&1 ||
    { log "the small build in $dir failed (see $dir/bench-*.log): its rows say \"not built\""; return 1; }
}
if [ -n "$SMALL_DECIDED" ]; then
  :
elif [ -z "$SMALL_BIN" ] && [ "$BUILD_FIRST" = 1 ]; then
  if [ "$MODE" = full ]; then
    log "building the small build (Release) into $BUILD-small"
    small_build "$BUILD-small" -DCMAKE_BUILD_TYPE=Release -DDDNS_BUILD_TESTS=OFF -DDDNS_SMALL_BUILD=ON &&
      SMALL_BIN=$BUILD-small/ddns-sync
  elif [ -f "$ROOT/build-small/CMakeCache.txt" ]; then
    small_build "$ROOT/build-small" && SMALL_BIN=$ROOT/build-small/ddns-sync
  fi
elif [ -z "$SMALL_BIN" ] && [ -x "$ROOT/build-small/ddns-sync" ]; then
  SMALL_BIN=$ROOT/build-small/ddns-sync
fi
[ -z "$SMALL_BIN" ] || [ -x "$SMALL_BIN" ] || { echo "BENCH_SMALL_BINARY: no program at $SMALL_BIN" >&2; exit 1; }

# Everything from here on runs in a private network namespace (only its own loopback)
# and a private mount namespace (for the trust store with the test CA).
if [ -z "${BENCH_IN_NAMESPACE:-}" ]; then
  unshare -n -m true 2>/dev/null ||
    { echo "bench/run.sh needs private network and mount namespaces (unshare -n -m, as root)" >&2; exit 1; }
  BENCH_IN_NAMESPACE=1 BENCH_SMALL_BINARY=$SMALL_BIN exec unshare -n -m -- bash "$0" "${ARGS[@]}" --no-build
fi
ip link set lo up

USE_PERF=0
if [ -z "${BENCH_NO_PERF:-}" ] && command -v perf >/dev/null &&
  LC_ALL=C perf stat -e task-clock -o /dev/null -- true 2>/dev/null; then
  USE_PERF=1
fi

# ---- test CA, trust store, stand-ins ------------------------------------------------

# The files the programs read hold the key's secret: readable by their owner alone, as
# an operator keeps them (ddns-sync warns of a config.json every user may read).
umask 077
rm -rf "$WORK"
mkdir -p "$WORK"/{ddns,small,floor,cron,inadyn,ddclient,names,once,one,out,cg,tls}

# A throwaway CA and a server certificate for 127.0.0.1 (EC P-256, as the tests' CA).
make_test_ca() {
  local d=$WORK/tls
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=ddns-sync bench CA" -keyout "$d/ca.key" -out "$d/ca.pem" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
      -keyout "$d/server.key" -out "$d/server.csr" &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf" &&
    openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
      -extfile "$d/ext.cnf" -out "$d/server.pem"
}
make_test_ca >"$WORK/tls/openssl.log" 2>&1 || { cat "$WORK/tls/openssl.log" >&2; exit 1; }
# The system's store with the test CA added as update-ca-certificates would add it: to the
# bundle, and as a hash link in the directory. Mounted over /etc/ssl/certs (OpenSSL's
# default directory links there too) for this namespace only.
TRUST=$WORK/trust-certs
cp -a /etc/ssl/certs "$TRUST"
rm -f "$TRUST/ca-certificates.crt"
cat /etc/ssl/certs/ca-certificates.crt "$WORK/tls/ca.pem" >"$TRUST/ca-certificates.crt"
cp "$WORK/tls/ca.pem" "$TRUST/ddns-sync-bench-ca.pem"
hash=$(openssl x509 -hash -noout -in "$WORK/tls/ca.pem")
n=0; while [ -e "$TRUST/$hash.$n" ]; do n=$((n + 1)); done
ln -s ddns-sync-bench-ca.pem "$TRUST/$hash.$n"
mount --bind "$TRUST" /etc/ssl/certs

STANDIN_PIDS=()
PROBE_PID=""
cleanup() {
  local p
  for p in "${STANDIN_PIDS[@]}" $PROBE_PID; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  return 0
}
trap cleanup EXIT
# start_standin NAME [ARGS...]: one ddns-standin, its URLs in $WORK/NAME.out
start_standin() {
  local name=$1; shift
  "$BUILD/tools/ddns-standin" --max-seconds 3600 "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  STANDIN_PIDS+=($!)
  for _ in $(seq 100); do grep -q '^update ' "$WORK/$name.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^update ' "$WORK/$name.out" || { echo "the stand-in $name did not start" >&2; cat "$WORK/$name.err" >&2; exit 1; }
}
url_of() { awk -v k="$2" '$1 == k {print $2}' "$WORK/$1.out"; }
start_standin plain
# The TLS stand-in's zone holds the records of the names cases too (host001 ... host100,
# ids 200001 ... 200100).
NAMES=100
start_standin tls --tls "$WORK/tls/server.pem" "$WORK/tls/server.key" --records "$NAMES"
# Every program asks the plain stand-in's lookup; the DNS API and update server are the
# plain or the TLS stand-in's, by case (the names cases: TLS).
LOOKUP=$(url_of plain lookup)
DNS=$(url_of plain dns) UPDATE=$(url_of plain update)
DNS_TLS=$(url_of tls dns) UPDATE_TLS=$(url_of tls update)

admin() { curl -sf --max-time 10 "$1" >/dev/null; }
# "serviceConnections requests failed" of one server
counts() {
  curl -sf --max-time 10 --cacert "$WORK/tls/ca.pem" "$1/_admin/counts" |
    tr -d ' \n' | sed 's/.*"serviceConnections":\([0-9]*\),"requests":\([0-9]*\),"failed":\([0-9]*\).*/\1 \2 \3/'
}

KEY_ID=demo-key-id KEY_SECRET=demo-key-secret RECORD_ID=100001 RR=home
FIXED_ADDR=203.0.113.77 OLD_ADDR=198.51.100.1

cp "$BUILD/ddns-sync" "$WORK/ddns/ddns-sync"
if [ -n "$SMALL_BIN" ]; then cp "$SMALL_BIN" "$WORK/small/ddns-sync"; fi
# Written back now, as an installed program's file is long before it runs: pages of a
# file not yet written back count as dirty in smaps, private dirty memory included.
sync "$WORK/ddns/ddns-sync" "$BUILD/floor" ${SMALL_BIN:+"$WORK/small/ddns-sync"}

transport_of() { case $1 in *-tls|names-*) echo tls ;; *) echo plain ;; esac; }
dns_of() { [ "$(transport_of "$1")" = tls ] && echo "$DNS_TLS" || echo "$DNS"; }
# The server that takes PROG's updates in CASE.
server_of() {
  local t
  t=$(transport_of "$2")
  if [ "$1" = inadyn ] || [ "$1" = ddclient ]; then
    [ "$t" = tls ] && echo "$UPDATE_TLS" || echo "$UPDATE"
  else
    dns_of "$2"
  fi
}

state_text() {
  printf '{\n\t"ipv4": "%s",\n\t"ipv4recordid": "%s",\n\t"ipv6": "",\n\t"ipv6recordid": "100002",\n\t"lasttime": "2026-01-01 00:00:00"\n}' \
    "$1" "$RECORD_ID"
}

# ---- the names cases ------------------------------------------------------------------

name_key() { printf 'host%03d' "$1"; }             # the host record of name N (1 ... NAMES)
name_record_id() { echo $((200000 + $1)); }        # its A record's id at the stand-in
# The state of a one-name run of name N (or of the top-level name of a "hosts" run).
name_state_text() {
  printf '{\n\t"ipv4": "%s",\n\t"ipv4recordid": "%s",\n\t"ipv6": "",\n\t"ipv6recordid": "",\n\t"lasttime": "2026-01-01 00:00:00"\n}' \
    "$1" "$(name_record_id "$2")"
}
# names_config_text KEY [HOSTS]: a config.json for example.com, top-level key KEY (may be
# empty), loop 1, IPv4 only, and HOSTS, when given, as its "hosts" member (a JSON list).
names_config_text() {
  printf '{"appid": "%s", "appsecret": "%s", "domain": "example.com", "key": "%s", "loop": 1, "sleep": 0, "ipv4": 1, "ipv6": 0, "logtime": 0, "ipv4host": "%s/v4", "ipv6host": "%s/v6"%s}\n' \
    "$KEY_ID" "$KEY_SECRET" "$1" "$LOOKUP" "$LOOKUP" "${2:+, \"hosts\": $2}"
}
# The "hosts" list of the names run: host002 ... host100 (host001 is the top-level name).
names_hosts_json() {
  local n sep="" out="["
  for ((n = 2; n <= NAMES; n++)); do out+="$sep{\"key\": \"$(name_key "$n")\"}"; sep=", "; done
  echo "$out]"
}
# The state of the names run, every name last published with ADDR: host001 in the
# top-level members, the others in "hosts", each with its record id.
names_state_text() {
  local n sep=""
  printf '{\n\t"ipv4": "%s",\n\t"ipv4recordid": "%s",\n\t"ipv6": "",\n\t"ipv6recordid": "",\n\t"lasttime": "2026-01-01 00:00:00",\n\t"hosts": [' \
    "$1" "$(name_record_id 1)"
  for ((n = 2; n <= NAMES; n++)); do
    printf '%s\n\t\t{"domain": "example.com", "key": "%s", "ipv4": "%s", "ipv4recordid": "%s", "ipv6": "", "ipv6recordid": ""}' \
      "$sep" "$(name_key "$n")" "$1" "$(name_record_id "$n")"
    sep=,
  done
  printf '\n\t]\n}'
}
NAMES_HOSTS_JSON=$(names_hosts_json)
# The address ddclient is given in a names-change run: a new one each run (never the
# address of its seeded cache).
DDCLIENT_RUN=0
ddclient_config() {  # ddclient_config ADDRESS: its configuration, every name in one host line
  local n names="" sep=""
  for ((n = 1; n <= NAMES; n++)); do names+="$sep$(name_key "$n").example.com"; sep=,; done
  {
    printf 'ssl=yes\nuse=ip, ip=%s\n' "$1"
    printf 'protocol=dyndns2, server=%s, login=%s, password=%s %s\n' "${UPDATE_TLS#https://}" "$KEY_ID" "$KEY_SECRET" "$names"
  } >"$WORK/ddclient/ddclient.conf"
  chmod 600 "$WORK/ddclient/ddclient.conf"  # ddclient wants a file only its owner reads
}
# ddclient's cache as a run a day ago would have left it, every name last sent OLD_ADDR:
# made once by a real run (which the update server then remembers too), its time stamps
# moved back a day so that ddclient's wait between two updates of a name does not apply.
seed_ddclient_cache() {
  local day_ago good
  ddclient_config "$OLD_ADDR"
  rm -f "$WORK/ddclient/cache"
  clean_env ddclient -daemon 0 -foreground -file "$WORK/ddclient/ddclient.conf" -cache "$WORK/ddclient/cache" \
    >"$WORK/ddclient/seed.txt" 2>&1 || true
  good=$(grep -c "ip=$OLD_ADDR,.*status=good" "$WORK/ddclient/cache" 2>/dev/null || true)
  if [ "$good" != "$NAMES" ]; then
    echo "ddclient did not make its cache ($good of $NAMES names sent; see $WORK/ddclient/seed.txt)" >&2
    exit 1
  fi
  day_ago=$(($(date +%s) - 86400))
  sed -E "s/(^|,)(atime|mtime)=[0-9]+/\\1\\2=$day_ago/g" "$WORK/ddclient/cache" >"$WORK/ddclient/cache.seed"
}

# Does this ddns-sync keep several names? One that does not names "hosts" as an unknown
# setting in its --check report.
HAS_HOSTS=0
detect_hosts() {
  names_config_text "$(name_key 1)" "$NAMES_HOSTS_JSON" >"$WORK/names/config.json"
  names_state_text "$FIXED_ADDR" >"$WORK/names/database.json"
  ENDPOINT_CASE=names-same
  clean_env "$WORK/ddns/ddns-sync" --check --config "$WORK/names/config.json" --state "$WORK/names/database.json" \
    >"$WORK/names/check.txt" 2>&1 || true
  if grep -Eq '^setting +hosts:' "$WORK/names/check.txt"; then
    log "this ddns-sync has no \"hosts\" (its --check: $(grep -Em1 '^setting +hosts:' "$WORK/names/check.txt")):" \
      "its names rows are not measured"
  else
    HAS_HOSTS=1
  fi
}
NO_HOSTS="not measured: this build has no hosts"

# What is wrong, if anything, with the files PROG left after a names run in CASE: every
# name's address must be a new one after a change, FIXED_ADDR in names-same.
names_state_note() {
  local case=$1 prog=$2 same="" n values bad
  [ "$case" = names-same ] && same=$FIXED_ADDR
  case $prog in
    ddns) values=$(jq -r '[.ipv4] + [.hosts[]?.ipv4] | .[]' "$WORK/names/database.json" 2>/dev/null) ;;
    once) values=$(for ((n = 1; n <= NAMES; n++)); do jq -r .ipv4 "$WORK/once/$(name_key "$n")/database.json" 2>/dev/null; done) ;;
    one) values=$(jq -r .ipv4 "$WORK/one/database.json" 2>/dev/null) ;;
    ddclient) values=$(sed -n 's/.*,ip=\([^,]*\),.*,status=good,.*/\1/p' "$WORK/ddclient/cache" 2>/dev/null) ;;
  esac
  local want_count=$NAMES
  [ "$prog" = one ] && want_count=1
  n=$(printf '%s\n' "$values" | grep -c . || true)
  bad=$(printf '%s\n' "$values" | awk -v same="$same" 'NF && (same != "" ? $0 != same : $0 !~ /^192\.0\.2\./) {b++} END {print b + 0}')
  if [ "$n" != "$want_count" ]; then echo "$n-of-$want_count-names-in-the-state"
  elif [ "$bad" != 0 ]; then echo "$bad-names-without-the-right-address"
  fi
}

# Sets the stand-in up for a case.
set_case() {
  case $1 in
    same|names-same) admin "$LOOKUP/_admin/set?addr=$FIXED_ADDR" ;;
    *) admin "$LOOKUP/_admin/per-request" ;;
  esac
}

# Fresh state (and for ddns-sync the config) for one run of PROG in CASE with N passes;
# SLEEP (default 0) is ddns-sync's pause after each pass, inadyn's period.
prepare() {
  local prog=$1 case=$2 n=$3 sleep=${4:-0} addr=$OLD_ADDR t
  case $case in same|names-same) addr=$FIXED_ADDR ;; esac
  t=$(transport_of "$case")
  if [[ $case == names-* ]]; then prepare_names "$prog" "$addr"; return; fi
  case $prog in
    ddns|small)
      state_text "$addr" >"$WORK/$prog/database.json"
      rm -f "$WORK/$prog/.database.json.tmp"
      printf '{"appid": "%s", "appsecret": "%s", "domain": "example.com", "key": "%s", "loop": %s, "sleep": %s, "ipv4": 1, "ipv6": 0, "logtime": 0, "ipv4host": "%s/v4", "ipv6host": "%s/v6"}\n' \
        "$KEY_ID" "$KEY_SECRET" "$RR" "$n" "$sleep" "$LOOKUP" "$LOOKUP" >"$WORK/$prog/config.json" ;;
    floor)
      state_text "$addr" >"$WORK/floor/database.json"
      rm -f "$WORK/floor/.database.json.tmp" ;;
    cron)
      state_text "$addr" >"$WORK/cron/database.json"
      rm -f "$WORK/cron/.database.json.tmp"
      printf 'LOOKUP_URL=%s\nDNS_ENDPOINT=%s\nKEY_ID=%s\nKEY_SECRET=%s\nRECORD_ID=%s\nRR=%s\n' \
        "$LOOKUP/v4" "$(dns_of "$case")" "$KEY_ID" "$KEY_SECRET" "$RECORD_ID" "$RR" >"$WORK/cron/cron-curl.conf" ;;
    inadyn)
      # Its cache holds the address it last sent, as the state file does for the others.
      rm -rf "$WORK/inadyn/cache"
      mkdir -p "$WORK/inadyn/cache"
      printf '%s' "$addr" >"$WORK/inadyn/cache/$RR.example.com.cache"
      local server
      server=$(server_of inadyn "$case")
      {
        # A daemon run (the probe) ends by itself after its second update.
        printf 'period = %s\niterations = 2\n' "$([ "$sleep" -gt 0 ] && echo "$sleep" || echo 60)"
        printf 'custom bench {\n'
        printf '  ssl = %s\n' "$([ "$t" = tls ] && echo true || echo false)"
        printf '  checkip-ssl = false\n  checkip-server = %s\n  checkip-path = /v4\n' "${LOOKUP#http://}"
        printf '  username = %s\n  password = %s\n' "$KEY_ID" "$KEY_SECRET"
        printf '  ddns-server = %s\n  ddns-path = "/update?hostname=%%h&myip=%%i"\n' "${server#*://}"
        printf '  hostname = %s.example.com\n}\n' "$RR"
      } >"$WORK/inadyn/inadyn.conf" ;;
  esac
}

# The files of one names run of PROG, every name last published with ADDR. The configs
# of the one-name runs do not change: they are written once.
prepare_names() {
  local prog=$1 addr=$2 k
  case $prog in
    ddns)
      names_config_text "$(name_key 1)" "$NAMES_HOSTS_JSON" >"$WORK/names/config.json"
      names_state_text "$addr" >"$WORK/names/database.json"
      rm -f "$WORK/names/.database.json.tmp" ;;
    one)
      names_config_text "$(name_key 1)" >"$WORK/one/config.json"
      name_state_text "$addr" 1 >"$WORK/one/database.json" ;;
    once)
      for ((k = 1; k <= NAMES; k++)); do
        local d=$WORK/once/$(name_key "$k")
        [ -f "$d/config.json" ] || { mkdir -p "$d"; names_config_text "$(name_key "$k")" >"$d/config.json"; }
        name_state_text "$addr" "$k" >"$d/database.json"
        rm -f "$d/.database.json.tmp"
      done ;;
    ddclient)
      DDCLIENT_RUN=$((DDCLIENT_RUN + 1))
      ddclient_config "192.0.2.$((DDCLIENT_RUN % 250 + 1))"
      cp "$WORK/ddclient/cache.seed" "$WORK/ddclient/cache" ;;
  esac
}

# The command line of one run of PROG in CASE with N passes; ONCE=0 runs inadyn as a
# daemon (for the probe run), else with --once.
command_of() {
  local prog=$1 case=$2 n=$3 once=${4:-1}
  if [[ $case == names-* ]]; then
    case $prog in
      ddns) CMD=("$WORK/ddns/ddns-sync" --config "$WORK/names/config.json" --state "$WORK/names/database.json") ;;
      one) CMD=("$WORK/ddns/ddns-sync" --config "$WORK/one/config.json" --state "$WORK/one/database.json") ;;
      # One run per name, one after the other, as a timer per name would start them; the
      # loop stops at the first run that fails.
      once) CMD=(bash -c 'p=$1; shift; for d; do "$p" --config "$d/config.json" --state "$d/database.json" || exit; done' \
        once-per-name "$WORK/ddns/ddns-sync" "$WORK"/once/host*) ;;
      ddclient) CMD=(ddclient -daemon 0 -foreground -file "$WORK/ddclient/ddclient.conf" -cache "$WORK/ddclient/cache") ;;
    esac
    return
  fi
  case $prog in
    ddns|small) CMD=("$WORK/$prog/ddns-sync") ;;
    floor) CMD=("$BUILD/floor" "$LOOKUP/v4" "$(dns_of "$case")" "$KEY_ID" "$KEY_SECRET" example.com "$RR" "$n" "$WORK/floor/database.json") ;;
    cron) CMD=(bash -c 'for ((i = 0; i < $1; i++)); do bash "$2" "$3"; done' cron-loop "$n" "$ROOT/bench/cron-curl.sh" "$WORK/cron") ;;
    inadyn)
      CMD=(inadyn -n --no-pidfile -l notice "--cache-dir=$WORK/inadyn/cache" -f "$WORK/inadyn/inadyn.conf")
      if [ "$once" = 1 ]; then CMD+=(--once); fi ;;
  esac
}

passes_of() {  # passes of one run of PROG in CASE
  case $2 in
    cold|cold-tls|names-*) echo 1 ;;
    long-tls) echo $((10 * PASSES)) ;;
    *) [ "$1" = cron ] && echo "$CRON_PASSES" || echo "$PASSES" ;;
  esac
}
# The address PROG stored after its run.
stored_of() {
  if [ "$1" = inadyn ]; then
    cat "$WORK/inadyn/cache/$RR.example.com.cache" 2>/dev/null
  else
    sed -n 's/.*"ipv4": "\([^"]*\)".*/\1/p' "$WORK/$1/database.json"
  fi
}

# Runs "$@" in the environment every program gets: no proxies, no TEMP/TMP (which
# would move ddns-sync's base directory), no trust settings (each program's defaults),
# the DNS endpoint of case $ENDPOINT_CASE for ddns-sync.
# clean_exec replaces the shell it runs in: run it in a subshell (clean_env does), or in
# the background, where $! is then the program's own process id.
clean_exec() {
  cd "$WORK/out"
  unset TEMP TMP http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY all_proxy ALL_PROXY
  unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
  DNS_ENDPOINT=$(dns_of "$ENDPOINT_CASE")
  export DNS_ENDPOINT LC_ALL=C
  exec "$@"
}
clean_env() { (clean_exec "$@"); }
ENDPOINT_CASE=cold

RESULTS=$WORK/results.tsv
: >"$RESULTS"
PROBLEMS=0

# The names runs' check: "ok", or what the run of PROG in CASE (exit status STATUS,
# output in file OUT) did not do, from the LOOKUPS and API (ddclient: update) REQUESTS the
# stand-ins saw and the FAILED answers among them. ddns-sync asks one lookup per run and
# sends per name a confirming request and an update after a change, nothing when nothing
# changed, and prints nothing; ddclient is given the address and sends its updates in as
# many requests as it likes, and prints a line per name (no FAILED or WARNING line).
names_run_note() {
  local case=$1 prog=$2 status=$3 out=$4 lreqs=$5 reqs=$6 failed=$7 want_l=1 want=0 note
  [ "$case" = names-change ] && want=$((2 * NAMES))
  case $prog in
    once) want_l=$NAMES ;;
    one) want_l=1 want=$((want / NAMES)) ;;
    ddclient) want_l=0 ;;
  esac
  if [ "$status" != 0 ]; then echo "exit-status-$status"
  elif [ "$prog" != ddclient ] && [ -s "$out" ]; then echo "printed:$(head -c 200 "$out" | tr '\n\t' '  ')"
  elif [ "$prog" = ddclient ] && grep -Eq '^(FAILED|WARNING)' "$out"; then
    echo "printed:$(grep -Em1 '^(FAILED|WARNING)' "$out" | head -c 200)"
  elif [ "$lreqs" != "$want_l" ]; then echo "lookups=$lreqs-of-$want_l"
  elif [ "$prog" = ddclient ] && [ "$reqs" -lt 1 ]; then echo "no-update-request"
  elif [ "$prog" != ddclient ] && [ "$reqs" != "$want" ]; then echo "dns-requests=$reqs-of-$want"
  elif [ "$failed" != 0 ]; then echo "failed-answers=$failed"
  else
    note=$(names_state_note "$case" "$prog")
    echo "${note:-ok}"
  fi
}

# One run: KIND timing (CPU and wall) or footprint (peak RSS). Appends a line
#   case prog kind i passes cpu_ms wall_ms rss_kb lookupConns serverConns status note
measure() {
  local case=$1 prog=$2 kind=$3 i=$4 n cpu="" wall="" rss="" status=0 note=ok server
  n=$(passes_of "$prog" "$case")
  server=$(server_of "$prog" "$case")
  ENDPOINT_CASE=$case
  prepare "$prog" "$case" "$n"
  command_of "$prog" "$case" "$n"
  local before_l before_d after_l after_d
  before_l=$(counts "$LOOKUP") before_d=$(counts "$server")
  local m=$WORK/out/measure.txt o=$WORK/out/stdout.txt
  if [ "$kind" = footprint ]; then
    clean_env /usr/bin/time -v -o "$m" "${CMD[@]}" >"$o" 2>&1 || status=$?
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$m")
    cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {printf "%.3f", (u + s) * 1000}' "$m")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; printf "%.3f", s * 1000}' "$m")
  elif [ "$USE_PERF" = 1 ]; then
    clean_env perf stat -e task-clock -o "$m" -- "${CMD[@]}" >"$o" 2>&1 || status=$?
    cpu=$(awk '/task-clock/ {gsub(",", "", $1); print $1}' "$m")
    wall=$(awk '/seconds time elapsed/ {printf "%.3f", $1 * 1000}' "$m")
  else
    { TIMEFORMAT='%3R %3U %3S'; time clean_env "${CMD[@]}" >"$o" 2>&1 || status=$?; } 2>"$m"
    read -r wall u s <"$m"
    cpu=$(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.3f", (u + s) * 1000}')
    wall=$(awk -v w="$wall" 'BEGIN {printf "%.3f", w * 1000}')
  fi
  after_l=$(counts "$LOOKUP") after_d=$(counts "$server")
  read -r c0 r0 f0 <<<"$before_l"; read -r c1 r1 f1 <<<"$after_l"
  local lconns=$((c1 - c0)) lreqs=$((r1 - r0)) lfail=$((f1 - f0))
  read -r c0 r0 f0 <<<"$before_d"; read -r c1 r1 f1 <<<"$after_d"
  local dconns=$((c1 - c0)) dreqs=$((r1 - r0)) dfail=$((f1 - f0))

  # The run must have done the work: every lookup, every update, no failed answer,
  # nothing printed (inadyn logs its steps: not checked), and the new address stored
  # after a change.
  local want_updates=$n stored
  [ "$case" = same ] && want_updates=0
  # ddns-sync and the floor confirm the record with one request before each update.
  local per_update=2
  case $prog in cron|inadyn) per_update=1 ;; esac
  local want_dns=$((want_updates * per_update))
  [[ $case == names-* ]] || stored=$(stored_of "$prog")
  if [[ $case == names-* ]]; then
    note=$(names_run_note "$case" "$prog" "$status" "$o" "$lreqs" "$dreqs" "$((lfail + dfail))")
  elif [ "$status" != 0 ]; then note="exit-status-$status"
  elif [ "$prog" != inadyn ] && [ -s "$o" ]; then note="printed:$(head -c 200 "$o" | tr '\n\t' '  ')"
  elif [ "$lreqs" != "$n" ]; then note="lookups=$lreqs-of-$n"
  elif [ "$dreqs" != "$want_dns" ]; then note="dns-requests=$dreqs-of-$want_dns"
  elif [ "$lfail" != 0 ] || [ "$dfail" != 0 ]; then note="failed-answers=$((lfail + dfail))"
  elif [ "$case" != same ] && [[ $stored != 192.0.2.* ]]; then note="state-not-written"
  elif [ "$case" = same ] && [ "$stored" != "$FIXED_ADDR" ]; then note="state-changed"
  fi
  if [ "$note" != ok ]; then
    PROBLEMS=$((PROBLEMS + 1))
    log "PROBLEM: $case $prog $kind run $i: $note"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$prog" "$kind" "$i" "$n" "${cpu:-NA}" \
    "${wall:-NA}" "${rss:-NA}" "$lconns" "$dconns" "$note" >>"$RESULTS"
}

# ---- private memory -------------------------------------------------------------------

SMAPS=$WORK/smaps.tsv
: >"$SMAPS"
# One probe run of PROG in CASE (a cold case): started with a pause after its first pass;
# once the new address is stored (the pass is over), /proc/PID/smaps_rollup is read.
# Appends "case prog Rss Pss Private_Clean Private_Dirty" (KiB).
probe() {
  local case=$1 prog=$2 pid stored line=""
  ENDPOINT_CASE=$case
  prepare "$prog" "$case" 1 2
  command_of "$prog" "$case" 1 0
  clean_exec "${CMD[@]}" >"$WORK/out/probe.txt" 2>&1 &
  pid=$! PROBE_PID=$!
  for _ in $(seq 200); do
    stored=$(stored_of "$prog")
    [[ $stored == 192.0.2.* ]] && break
    sleep 0.025
  done
  sleep 0.2  # the pass ends with the write; let it reach its pause
  if [[ $stored == 192.0.2.* ]] && [ -r "/proc/$pid/smaps_rollup" ]; then
    line=$(awk '$1 == "Rss:" {r = $2} $1 == "Pss:" {p = $2} $1 == "Private_Clean:" {c = $2} $1 == "Private_Dirty:" {d = $2}
      END {print r "\t" p "\t" c "\t" d}' "/proc/$pid/smaps_rollup")
  fi
  # inadyn would go on every period: it is stopped; ddns-sync ends after its pause.
  if [ "$prog" = inadyn ]; then kill "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
  PROBE_PID=""
  if [ -z "$line" ]; then
    PROBLEMS=$((PROBLEMS + 1))
    log "PROBLEM: $case $prog probe: no pass finished or no smaps_rollup"
    line=$'NA\tNA\tNA\tNA'
  fi
  printf '%s\t%s\t%s\n' "$case" "$prog" "$line" >>"$SMAPS"
}
smaps_of() {  # smaps_of CASE PROG COLUMN(3 Rss, 4 Pss, 5 Private_Clean, 6 Private_Dirty), KiB
  awk -v c="$1" -v p="$2" -v k="$3" '$1 == c && $2 == p {print $k}' "$SMAPS"
}

# ---- callgrind ----------------------------------------------------------------------

CG=$WORK/cg.tsv
: >"$CG"
# One line for each measured run that did not do the work: a figure of a run that
# failed early would be the cost of failing, not of a pass.
CG_PROBLEMS=$WORK/cg-problems.txt
: >"$CG_PROBLEMS"
# Ir of one run of PROG in CASE with N passes (all processes of the run summed). The run
# must end with status 0 and leave the state it should: the new address after a change,
# the same address in "same"; else a line goes to $CG_PROBLEMS.
callgrind_ir() {
  local case=$1 prog=$2 n=$3 dir=$WORK/cg/$1-$2-$3
  rm -rf "$dir"; mkdir -p "$dir"
  ENDPOINT_CASE=$case
  prepare "$prog" "$case" "$n"
  command_of "$prog" "$case" "$n"
  local children=no status=0 stored note="" server before after
  [ "$prog" = cron ] && children=yes
  server=$(server_of "$prog" "$case")
  before=$(counts "$server")
  clean_env valgrind --tool=callgrind --trace-children=$children --callgrind-out-file="$dir/cg.%p" \
    --log-file="$dir/valgrind.%p.log" "${CMD[@]}" >"$dir/stdout.txt" 2>&1 || status=$?
  after=$(counts "$server")
  [[ $case == names-* ]] || stored=$(stored_of "$prog")
  if [ "$status" != 0 ]; then note="exit status $status"
  elif [ "$case" = names-same ] && [ "${after#* }" != "${before#* }" ]; then
    note="API requests sent ($before -> $after: connections, requests, failed)"
  elif [[ $case == names-* ]]; then note=$(names_state_note "$case" "$prog")
  elif [ "$case" = same ] && [ "$stored" != "$FIXED_ADDR" ]; then note="the stored address changed ('$stored')"
  elif [ "$case" != same ] && [[ $stored != 192.0.2.* ]]; then note="the new address was not stored ('$stored')"
  fi
  if [ -n "$note" ]; then
    printf 'callgrind %s %s, %s passes: %s (output in %s)\n' "$case" "$prog" "$n" "$note" "$dir" | tee -a "$CG_PROBLEMS" >&2
  fi
  cat "$dir"/cg.* | awk '/^summary:/ {s += $2} END {print s + 0}'
}

# Steady case: per pass from two runs. Cold and names case: the one run, start-up and end
# included.
callgrind_case() {
  local case=$1 prog=$2 k1=$CG_K1 k2=$CG_K2 ir1 ir2
  if [ "$prog" = cron ]; then k1=$CG_CRON_K1 k2=$CG_CRON_K2; fi
  set_case "$case"
  if [[ $case == cold* || $case == names-* ]]; then
    ir2=$(callgrind_ir "$case" "$prog" 1)
    printf '%s\t%s\t1\t%s\t%s\t%s\n' "$case" "$prog" "$ir2" "$ir2" "$ir2" >>"$CG"
    return
  fi
  ir1=$(callgrind_ir "$case" "$prog" "$k1")
  ir2=$(callgrind_ir "$case" "$prog" "$k2")
  awk -v c="$case" -v p="$prog" -v a="$ir1" -v b="$ir2" -v k1="$k1" -v k2="$k2" \
    'BEGIN {printf "%s\t%s\t%d\t%d\t%.0f\t%.0f\n", c, p, k2, b, (b - a) / (k2 - k1), b / k2}' >>"$CG"
}

cg_per_pass() { awk -v c="$1" -v p="$2" '$1 == c && $2 == p {print $5}' "$CG"; }
cg_total_per_pass() { awk -v c="$1" -v p="$2" '$1 == c && $2 == p {print $6}' "$CG"; }

check_instructions() {
  local fail=0 case
  for case in same change; do
    local d f r
    d=$(cg_per_pass "$case" ddns) f=$(cg_per_pass "$case" floor)
    r=$(awk -v d="$d" -v f="$f" 'BEGIN {printf "%.3f", d / f}')
    local verdict=ok
    awk -v r="$r" 'BEGIN {exit !(r <= 1.3)}' || { verdict="ABOVE 1.3"; fail=1; }
    printf 'instructions per pass, %-6s ddns-sync %s / floor %s = %s x  (limit 1.3) %s\n' "$case:" "$d" "$f" "$r" "$verdict"
  done
  # The names-same run: whole runs, 100 names kept with "hosts" against one name.
  if [ "$HAS_HOSTS" = 1 ]; then
    local d o r verdict=ok
    d=$(cg_per_pass names-same ddns) o=$(cg_per_pass names-same one)
    r=$(awk -v d="$d" -v o="$o" 'BEGIN {printf "%.3f", d / o}')
    awk -v r="$r" 'BEGIN {exit !(r <= 1.2)}' || { verdict="ABOVE 1.2"; fail=1; }
    printf 'instructions per run,  names-same: ddns-sync, %s names %s / one name %s = %s x  (limit 1.2) %s\n' \
      "$NAMES" "$d" "$o" "$r" "$verdict"
  else
    echo "instructions per run,  names-same: $NO_HOSTS"
  fi
  return $fail
}

if [ "$MODE" = check ]; then
  detect_hosts
  for case in same change; do
    for prog in ddns floor; do callgrind_case "$case" "$prog"; done
  done
  if [ "$HAS_HOSTS" = 1 ]; then
    for prog in ddns one; do callgrind_case names-same "$prog"; done
  fi
  if [ -s "$CG_PROBLEMS" ]; then
    echo "instructions per pass: not judged, $(wc -l <"$CG_PROBLEMS") measured run(s) did not do the work" >&2
    exit 1
  fi
  check_instructions
  exit $?
fi

# ---- timed runs, alternating ----------------------------------------------------------

detect_hosts
seed_ddclient_cache
NAMES_DDNS=()
if [ "$HAS_HOSTS" = 1 ]; then NAMES_DDNS=(ddns); fi
SMALL=()
if [ -n "$SMALL_BIN" ]; then SMALL=(small); fi
progs_of() {  # the programs measured in CASE, into PROGS
  case $1 in
    cold|cold-tls) PROGS=(ddns "${SMALL[@]}" floor cron inadyn) ;;
    long-tls) PROGS=(ddns) ;;
    names-change) PROGS=("${NAMES_DDNS[@]}" ddclient once) ;;
    names-same) PROGS=("${NAMES_DDNS[@]}" one) ;;
    *) PROGS=(ddns floor cron) ;;
  esac
}
CASES=(cold cold-tls same change change-tls long-tls names-change names-same)
LONG_RUNS=$(( RUNS < 3 ? RUNS : 3 ))
for case in "${CASES[@]}"; do
  set_case "$case"
  progs_of "$case"
  runs=$RUNS
  [ "$case" = long-tls ] && runs=$LONG_RUNS
  log "case $case: $runs runs of ${PROGS[*]}"
  for ((i = 1; i <= runs; i++)); do
    # Each round starts with another program, so that no program always runs first.
    for ((k = 0; k < ${#PROGS[@]}; k++)); do
      prog=${PROGS[$(((i + k) % ${#PROGS[@]}))]}
      # long-tls is there for its peak RSS only
      [ "$case" = long-tls ] || measure "$case" "$prog" timing "$i"
      measure "$case" "$prog" footprint "$i"
    done
  done
done

log "private memory: a probe run per program with a pause after the first pass"
for case in cold cold-tls; do
  set_case "$case"
  for prog in ddns "${SMALL[@]}" inadyn; do probe "$case" "$prog"; done
done

# The smoke run keeps the callgrind path of the cold figure's pair working and counts the small
# build's cold pass over TLS and the runs of names-same; the steady cases of the two C++ programs are
# --check-instructions' work (scripts/test.sh runs both), and cron+curl under valgrind costs
# seconds per process.
if [ "$MODE" = smoke ]; then
  CG_STEADY=()
  CG_COLD=(cold-tls:ddns "${SMALL[@]/#/cold-tls:}" cold-tls:inadyn "${NAMES_DDNS[@]/#/names-same:}" names-same:one)
else
  CG_STEADY=(same:ddns same:floor same:cron change:ddns change:floor change:cron change-tls:ddns change-tls:floor)
  CG_COLD=()
  for case in cold cold-tls; do
    for prog in ddns "${SMALL[@]}" floor inadyn; do CG_COLD+=("$case:$prog"); done
  done
  CG_COLD+=("${NAMES_DDNS[@]/#/names-same:}" names-same:one "${NAMES_DDNS[@]/#/names-change:}" names-change:ddclient)
fi
if [ ${#CG_STEADY[@]} -gt 0 ]; then
  log "callgrind: ${CG_STEADY[*]} ($CG_K1 and $CG_K2 passes; cron+curl $CG_CRON_K1 and $CG_CRON_K2); ${CG_COLD[*]}"
else
  log "callgrind: ${CG_COLD[*]}"
fi
for item in "${CG_STEADY[@]}" "${CG_COLD[@]}"; do callgrind_case "${item%%:*}" "${item#*:}"; done
PROBLEMS=$((PROBLEMS + $(wc -l <"$CG_PROBLEMS")))

# ---- figures ------------------------------------------------------------------------

median() { sort -g | awk '{a[NR] = $1} END {if (NR == 0) print "NA"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# column COL of KIND runs of PROG in CASE, one per line, in run order
col_values() { awk -v c="$1" -v p="$2" -v k="$3" -v col="$4" '$1 == c && $2 == p && $3 == k {print $4, $col}' "$RESULTS" | sort -n | cut -d' ' -f2; }
med() { col_values "$@" | median; }
# Median over runs i of (A_i / B_i) for column COL, each value divided by its passes.
pair_ratio() {
  local case=$1 a=$2 b=$3 kind=$4 col=$5
  join <(awk -v c="$case" -v p="$a" -v k="$kind" -v col="$col" '$1 == c && $2 == p && $3 == k {print $4, $col / $5}' "$RESULTS" | sort) \
       <(awk -v c="$case" -v p="$b" -v k="$kind" -v col="$col" '$1 == c && $2 == p && $3 == k {print $4, $col / $5}' "$RESULTS" | sort) |
    awk '{print ($3 > 0 ? $2 / $3 : "NA")}' | median
}
fmt() { awk -v x="$1" -v f="$2" 'BEGIN {if (x == "NA" || x == "") print "NA"; else printf f, x}'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "NA" || b == "NA" || a == "" || b == "" || b == 0) print "NA"; else print a / b}'; }
per_pass_us() { awk -v a="$1" -v n="$2" 'BEGIN {if (a == "NA" || a == "") print "NA"; else printf "%.1f", a * 1000 / n}'; }

name_of() {
  case $1 in
    ddns) echo ddns-sync ;; small) echo "ddns-sync small" ;; floor) echo floor ;; cron) echo cron+curl ;;
    once) echo "per-name runs" ;; one) echo "one name" ;; *) echo "$1" ;;
  esac
}
conns() {  # "lookup/dns" connections of every run of PROG in CASE (timing and footprint), as "a/b" or "a..b/c..d"
  awk -v c="$1" -v p="$2" '$1 == c && $2 == p {
      if (n == 0 || $9 < l0) l0 = $9; if (n == 0 || $9 > l1) l1 = $9
      if (n == 0 || $10 < d0) d0 = $10; if (n == 0 || $10 > d1) d1 = $10; n++ }
    END {printf "%s/%s", (l0 == l1 ? l0 : l0 ".." l1), (d0 == d1 ? d0 : d0 ".." d1)}' "$RESULTS"
}

echo
echo "ddns-sync benchmark: $(date '+%Y-%m-%d %H:%M:%S'), $(nproc) cores, $RUNS runs per program and case (medians)"
echo "CPU: $([ "$USE_PERF" = 1 ] && echo 'perf stat task-clock' || echo 'bash time, user+sys')," \
  "peak RSS: /usr/bin/time -v, instructions: callgrind; small build: ${SMALL_BIN:-not built}"
echo
ROW='%-12s %-15s %6s %9s %11s %9s %12s %8s %11s %12s %9s\n'
printf "$ROW" case program passes "CPU ms" "CPU us/pass" "wall ms" "wall us/pass" "RSS MiB" "Ir/pass" "Ir/pass(tot)" "conns L/D"
for case in "${CASES[@]}"; do
  progs_of "$case"
  for prog in "${PROGS[@]}"; do
    n=$(passes_of "$prog" "$case")
    cpu=$(med "$case" "$prog" timing 6) wall=$(med "$case" "$prog" timing 7) rss=$(med "$case" "$prog" footprint 8)
    ir=- irt=-
    if [ -s "$CG" ] && [ -n "$(cg_per_pass "$case" "$prog")" ]; then
      ir=$(cg_per_pass "$case" "$prog") irt=$(cg_total_per_pass "$case" "$prog")
    fi
    printf "$ROW" "$case" "$(name_of "$prog")" "$n" "$(fmt "$cpu" %.2f)" "$(per_pass_us "$cpu" "$n")" \
      "$(fmt "$wall" %.2f)" "$(per_pass_us "$wall" "$n")" "$(fmt "$(div "$rss" 1024)" %.2f)" "$ir" "$irt" \
      "$(conns "$case" "$prog")"
  done
  if [[ $case == names-* ]] && [ "$HAS_HOSTS" = 0 ]; then printf '%-12s %-15s %s\n' "$case" ddns-sync "$NO_HOSTS"; fi
done
echo
echo "Notes: CPU us/pass and wall us/pass are the run's figure over its passes, start-up included."
echo "  cron+curl runs $CRON_PASSES passes per steady run (each pass is a new process tree, so its"
echo "  per-pass figures do not depend on the count); ddns-sync and floor run $PASSES; long-tls is"
echo "  $LONG_RUNS footprint runs of $((10 * PASSES)) passes (peak RSS only)."
echo "  Ir/pass: steady cases (Ir(K2) - Ir(K1)) / (K2 - K1) with K = $CG_K1, $CG_K2 passes (cron+curl:"
echo "  $CG_CRON_K1, $CG_CRON_K2), start-up left out; Ir/pass(tot) = Ir(K2) / K2, start-up included; cold"
echo "  cases: the whole run. '-': not measured in this mode."
echo "  Every state write is durable in ddns-sync (unnamed temp file or temp file, fsync,"
echo "  link/rename, fsync of the directory) and floor (temp file, fsync, rename, fsync of the"
echo "  directory); cron+curl: temp file, sync FILE, mv; inadyn rewrites its cache file in place"
echo "  (open with O_TRUNC, write; no fsync, no rename)."
echo "  TLS: the DNS API (inadyn: the update server) over https, verified against the system's"
echo "  trust store with the test CA added, each program with its default trust settings; the"
echo "  lookup over plain http in every case. inadyn speaks HTTP/1.0, one connection per request."
echo "  conns L/D: connections the lookup / DNS (inadyn: update) stand-in saw carrying requests,"
echo "  per run (range over all timing and footprint runs); in 'same' no update is due."
echo "  names-change and names-same: one run of $NAMES names over https (ddns-sync with \"hosts\"),"
echo "  or $NAMES one-name runs of ddns-sync one after the other ('per-name runs': figures of all"
echo "  of them together), or ddclient with the $NAMES names in one configuration (given the"
echo "  address: no lookup), or one one-name run ('one name')."
echo "  Every run was checked: all lookups and updates made, no failed answer, nothing printed"
echo "  (inadyn's log not checked), new address stored. Problems: $PROBLEMS."
echo
MROW='%-10s %-15s %9s %9s %9s %14s %14s\n'
echo "Memory in the pause after the first pass (smaps_rollup, KiB) and peak RSS (MiB, median):"
printf "$MROW" case program "peak RSS" Rss Pss Private_Clean Private_Dirty
for case in cold cold-tls; do
  for prog in ddns "${SMALL[@]}" inadyn; do
    printf "$MROW" "$case" "$(name_of "$prog")" "$(fmt "$(div "$(med "$case" "$prog" footprint 8)" 1024)" %.2f)" \
      "$(smaps_of "$case" "$prog" 3)" "$(smaps_of "$case" "$prog" 4)" "$(smaps_of "$case" "$prog" 5)" "$(smaps_of "$case" "$prog" 6)"
  done
done
echo

# The size of each program: the stripped file, and with the shared libraries it loads
# (their files as installed; Debian ships them stripped). cron+curl is a script.
stripped_size() {  # stripped_size FILE: bytes of a stripped copy
  local copy=$WORK/out/stripped.$$
  strip -o "$copy" "$1" 2>/dev/null && stat -c %s "$copy" && rm -f "$copy" || echo NA
}
with_libraries() {  # with_libraries FILE: its stripped size plus the files of what it loads
  local total lib
  total=$(stripped_size "$1")
  [ "$total" != NA ] || { echo NA; return; }
  for lib in $(ldd "$1" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | sort -u); do
    total=$((total + $(stat -L -c %s "$lib")))
  done
  echo "$total"
}
SROW='%-15s %14s %22s  %s\n'
echo "Size (bytes):"
printf "$SROW" program "stripped file" "with shared libraries" path
for prog in ddns "${SMALL[@]}" floor inadyn; do
  case $prog in
    ddns) f=$BUILD/ddns-sync ;; small) f=$SMALL_BIN ;; floor) f=$BUILD/floor ;; inadyn) f=$(command -v inadyn) ;;
  esac
  printf "$SROW" "$(name_of "$prog")" "$(stripped_size "$f")" "$(with_libraries "$f")" "$f"
done
# The small build's stripped size against the bound it must stay within on this machine
# (ddns_small_bound). Reported, not failed: scripts/small-build.sh fails over it.
if [ -n "$SMALL_BIN" ]; then
  small_size=$(stripped_size "$SMALL_BIN") small_bound=$(ddns_small_bound x86_64)
  if [ "$small_size" = NA ]; then echo "small build size: not measured"
  elif [ "$small_size" -le "$small_bound" ]; then echo "small build size: $small_size bytes, bound $small_bound: within"
  else echo "small build size: $small_size bytes, bound $small_bound: OVER by $((small_size - small_bound))"
  fi
fi
# The images' sizes, from the archive of scripts/image.sh (it judges the x86-64 one's bound).
"$ROOT/scripts/image.sh" --sizes || true
echo

# What ddns-sync's cold pass over TLS spends its instructions on (full run only).
profile_dir=$WORK/cg/cold-tls-ddns-1
if [ "$MODE" = full ] && ls "$profile_dir"/cg.* >/dev/null 2>&1; then
  pf=$(ls "$profile_dir"/cg.* | head -1)
  echo "Profile of ddns-sync's cold pass over TLS (callgrind Ir; $pf):"
  echo "  self cost by object:"
  # callgrind_annotate names a function's object only where it changes from the line above.
  callgrind_annotate --threshold=100 "$pf" 2>/dev/null |
    awk '/PROGRAM TOTALS/ {all = $1; gsub(",", "", all)}
      /^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {v = $1; gsub(",", "", v); if (match($0, /\[[^]]*\]$/)) {o = substr($0, RSTART + 1, RLENGTH - 2); sub(".*/", "", o)}; t[o] += v}
      END {for (o in t) printf "  %14.0f %5.1f%%  %s\n", t[o], 100 * t[o] / all, o}' | sort -k1,1 -rn | awk 'NR <= 12'
  echo "  inclusive cost, top named functions:"
  callgrind_annotate --inclusive=yes --threshold=100 "$pf" 2>/dev/null |
    awk '/^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ && n < 30 {
        if (match($0, /\[[^]]*\]$/)) {o = substr($0, RSTART + 1, RLENGTH - 2); sub(".*/", "", o); $0 = substr($0, 1, RSTART - 2)}
        p = ""; if (match($0, /\( *[0-9.]+%\)/)) {p = substr($0, RSTART + 1, RLENGTH - 2); gsub(" ", "", p)}
        if (p + 0 > 100) next  # a cycle counted twice
        f = $0; sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", f); sub(/^[^:]*:/, "", f)
        if (f ~ /^0x[0-9a-f]+/) next  # no symbol (a stripped library): its callees tell more
        if (length(f) > 90) f = substr(f, 1, 87) "..."
        printf "  %14s %7s  %s [%s]\n", $1, p, f, o; n++}'
  echo
fi

# Ratios, pair by pair (run i of one program with run i of the other), medians.
r_cold_cpu=$(pair_ratio cold ddns floor timing 6)
r_cold_rss=$(pair_ratio cold ddns floor footprint 8)
r_cold_cron=$(pair_ratio cold cron ddns timing 6)
r_same_cpu=$(pair_ratio same ddns floor timing 6)
r_change_cpu=$(pair_ratio change ddns floor timing 6)
r_same_cron=$(pair_ratio same cron ddns timing 6)
r_change_cron=$(pair_ratio change cron ddns timing 6)
r_same_ir=$(div "$(cg_per_pass same ddns)" "$(cg_per_pass same floor)")
r_change_ir=$(div "$(cg_per_pass change ddns)" "$(cg_per_pass change floor)")
rss_cold=$(med cold ddns footprint 8) rss_same=$(med same ddns footprint 8) rss_change=$(med change ddns footprint 8)
d_same=$(awk -v a="$rss_same" -v b="$rss_cold" 'BEGIN {print (a - b) / 1024}')
d_change=$(awk -v a="$rss_change" -v b="$rss_cold" 'BEGIN {print (a - b) / 1024}')
# TLS and the peer
r_tls_cpu=$(pair_ratio cold-tls ddns inadyn timing 6)
r_tls_ir=$(div "$(cg_per_pass cold-tls ddns)" "$(cg_per_pass cold-tls inadyn)")
r_tls_rss=$(pair_ratio cold-tls ddns inadyn footprint 8)
r_plain_cpu=$(pair_ratio cold ddns inadyn timing 6)
r_ctls_cpu=$(pair_ratio change-tls ddns floor timing 6)
r_ctls_ir=$(div "$(cg_per_pass change-tls ddns)" "$(cg_per_pass change-tls floor)")
# The names cases
r_names_ddclient=$(pair_ratio names-change ddns ddclient timing 6)
r_names_once=$(pair_ratio names-change ddns once timing 6)
r_once_ddclient=$(pair_ratio names-change once ddclient timing 6)
r_names_same_ir=$(div "$(cg_per_pass names-same ddns)" "$(cg_per_pass names-same one)")
r_names_change_ir=$(div "$(cg_per_pass names-change ddns)" "$(cg_per_pass names-change ddclient)")
growth=$(awk -v a="$(med long-tls ddns footprint 8)" -v b="$(med change-tls ddns footprint 8)" \
  'BEGIN {if (a == "NA" || b == "NA") print "NA"; else print a - b}')
conns_ok() {  # every run of ddns-sync in CASE: 1 lookup connection, DNS: WANT
  awk -v c="$1" -v w="$2" 'BEGIN {ok = 1} $1 == c && $2 == "ddns" && ($9 != 1 || $10 != w) {ok = 0} END {exit !ok}' "$RESULTS"
}
FAILS=0
LABEL='  %-62s %8s   %s\n'
judge() {  # judge LABEL VALUE OP LIMIT
  local label=$1 value=$2 op=$3 limit=$4 verdict
  if awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN {if (v == "NA" || v == "") exit 1; exit !(op == "<=" ? v <= l : v >= l)}'; then
    verdict=reached
  else
    verdict=missed; FAILS=$((FAILS + 1))
  fi
  printf "$LABEL" "$label" "$(fmt "$value" %.3f)" "($op $limit)  $verdict"
}
judge_conns() {  # judge_conns CASE DNS_CONNS
  local v=reached
  conns_ok "$1" "$2" || { v=missed; FAILS=$((FAILS + 1)); }
  printf "$LABEL" "$1: ddns-sync connections per run (lookup 1, DNS $2)" "$(conns "$1" ddns)" "$v"
}
NAMES_LABELS=("names-change, $NAMES names: CPU ddns-sync / ddclient"
  "names-change, $NAMES names: CPU ddns-sync / $NAMES one-name runs"
  "names-change: ddns-sync connections per run (lookup 1, DNS 1)"
  "names-same: ddns-sync connections per run (lookup 1, DNS 0)"
  "names-same, $NAMES names: instructions ddns-sync / one-name run")
names_figures() {  # the figures of the names cases against their targets
  if [ "$HAS_HOSTS" = 1 ]; then
    judge "${NAMES_LABELS[0]}" "$r_names_ddclient" "<=" 0.4
    judge "${NAMES_LABELS[1]}" "$r_names_once" "<=" 0.1
    judge_conns names-change 1
    judge_conns names-same 0
    judge "${NAMES_LABELS[4]}" "$r_names_same_ir" "<=" 1.2
  else
    for l in "${NAMES_LABELS[@]}"; do printf "$LABEL" "$l" "-" "$NO_HOSTS"; done
  fi
}
if [ "$MODE" = smoke ]; then
  # No figure is judged here; the runs themselves must have done the work. The names
  # figures of its runs are shown (one run each: the CPU ratios are rough).
  echo "Names figures of this run (shown, not judged: the smoke run's status does not depend on them):"
  names_figures
  echo
  [ "$PROBLEMS" = 0 ] || { echo "smoke: $PROBLEMS runs did not do the work" >&2; exit 1; }
  echo "smoke: every program did the work in every case (no figure judged)"
  exit 0
fi

echo "Ratios, plain HTTP (median of the per-run ratios):"
judge "cold: CPU ddns-sync / floor" "$r_cold_cpu" "<=" 1.15
judge "cold: peak RSS ddns-sync / floor" "$r_cold_rss" "<=" 1.2
judge "cold: CPU cron+curl / ddns-sync" "$r_cold_cron" ">=" 3
judge "same: CPU per pass ddns-sync / floor" "$r_same_cpu" "<=" 1.2
judge "same: Ir per pass ddns-sync / floor" "$r_same_ir" "<=" 1.2
judge "same: CPU per pass cron+curl / ddns-sync" "$r_same_cron" ">=" 50
judge "change: CPU per pass ddns-sync / floor" "$r_change_cpu" "<=" 1.2
judge "change: Ir per pass ddns-sync / floor" "$r_change_ir" "<=" 1.2
judge "change: CPU per pass cron+curl / ddns-sync" "$r_change_cron" ">=" 50
judge "same: peak RSS - cold peak RSS, ddns-sync (MiB)" "$d_same" "<=" 1
judge "change: peak RSS - cold peak RSS, ddns-sync (MiB)" "$d_change" "<=" 1
judge_conns cold 1
judge_conns same 0
judge_conns change 1
printf "$LABEL" "cold: CPU ddns-sync / inadyn (not a target)" "$(fmt "$r_plain_cpu" %.3f)" ""
printf "$LABEL" "cold-tls: peak RSS ddns-sync / inadyn (not a target)" "$(fmt "$r_tls_rss" %.3f)" ""
printf "$LABEL" "change-tls: Ir per pass ddns-sync / floor (not a target)" "$(fmt "$r_ctls_ir" %.3f)" ""
echo
echo "Figures to reach (paired in this run):"
judge "cold TLS, default build: CPU ddns-sync / inadyn" "$r_tls_cpu" "<=" 0.8
judge "cold TLS, default build: instructions ddns-sync / inadyn" "$r_tls_ir" "<=" 0.5
SMALL_LABELS=("cold TLS, small build: CPU / inadyn" "cold TLS, small build: instructions / inadyn"
  "cold TLS, small build: peak RSS (MiB)" "cold TLS, small build: private dirty in the pause (MiB)"
  "cold plain HTTP, small build: CPU / inadyn" "cold plain HTTP, small build: peak RSS (MiB)")
if [ -n "$SMALL_BIN" ]; then
  judge "${SMALL_LABELS[0]}" "$(pair_ratio cold-tls small inadyn timing 6)" "<=" 0.4
  judge "${SMALL_LABELS[1]}" "$(div "$(cg_per_pass cold-tls small)" "$(cg_per_pass cold-tls inadyn)")" "<=" 0.25
  judge "${SMALL_LABELS[2]}" "$(div "$(med cold-tls small footprint 8)" 1024)" "<=" 8
  judge "${SMALL_LABELS[3]}" "$(div "$(smaps_of cold-tls small 6)" 1024)" "<=" 1.25
  judge "${SMALL_LABELS[4]}" "$(pair_ratio cold small inadyn timing 6)" "<=" 1.0
  judge "${SMALL_LABELS[5]}" "$(div "$(med cold small footprint 8)" 1024)" "<=" 7
else
  for l in "${SMALL_LABELS[@]}"; do printf "$LABEL" "$l" "-" "not built"; done
fi
judge "change-tls, $PASSES passes, default build: CPU per pass ddns-sync / floor" "$r_ctls_cpu" "<=" 1.2
judge_conns change-tls 1
judge "peak RSS growth $PASSES -> $((10 * PASSES)) passes, change-tls (KiB)" "$growth" "<=" 256
names_figures
printf "$LABEL" "names-change: CPU $NAMES one-name runs / ddclient (not a target)" "$(fmt "$r_once_ddclient" %.3f)" ""
if [ "$HAS_HOSTS" = 1 ]; then
  printf "$LABEL" "names-change: instructions ddns-sync / ddclient (not a target)" "$(fmt "$r_names_change_ir" %.3f)" ""
fi
echo "  figures missed: $FAILS"
echo
x() { fmt "$1" "$2"; }
echo "HEADLINE ddns-sync vs inadyn, cold TLS: CPU $(x "$r_tls_cpu" %.2f)x, Ir $(x "$r_tls_ir" %.2f)x, RSS $(x "$r_tls_rss" %.2f)x" \
  "| vs floor: cold CPU $(x "$r_cold_cpu" %.2f)x, change-tls CPU/pass $(x "$r_ctls_cpu" %.2f)x, same Ir $(x "$r_same_ir" %.2f)x," \
  "change Ir $(x "$r_change_ir" %.2f)x | vs cron+curl: change $(x "$r_change_cron" %.0f)x less" \
  "| RSS +$(x "$growth" %.0f) KiB $PASSES -> $((10 * PASSES)) passes" \
  "| $NAMES names: $([ "$HAS_HOSTS" = 1 ] && echo "CPU vs ddclient $(x "$r_names_ddclient" %.2f)x, vs one-name runs $(x "$r_names_once" %.2f)x, same Ir vs one name $(x "$r_names_same_ir" %.2f)x" || echo "$NO_HOSTS")" \
  "| missed $FAILS"

exit 0
}

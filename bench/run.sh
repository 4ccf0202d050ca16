#!/usr/bin/env bash
# Speed and footprint of ddns-sync, side by side with two references, against the
# loopback stand-ins of tools/ddns_standin_main.cpp:
#   floor      bench/floor.cpp: libcurl + OpenSSL doing the same requests and state
#              writes and nothing else, one reused easy handle per host;
#   cron+curl  bench/cron-curl.sh run once per pass: curl, openssl, date, sync, mv.
# Cases:
#   cold    one start with loop 1: a changed address, one signed update, one state write;
#   same    one run of PASSES passes, sleep 0, the address never changes;
#   change  one run of PASSES passes, sleep 0, a new address and an update every pass.
#
#   bench/run.sh                       the full measurement, table and ratios
#   bench/run.sh --smoke               a few passes of each case: checks that every
#                                      program does the work, judges no figure (< 1 min
#                                      once built)
#   bench/run.sh --check-instructions  steady-state instructions per pass (callgrind) of
#                                      ddns-sync <= 1.3 x the floor's, else exit 1
# Options: --runs N (timed runs per program and case, default 10), --passes N (default
# 1000), --cron-passes N (cron+curl passes per steady run, default 50), --no-build.
# BENCH_NO_PERF=1 takes CPU from bash's `time` even where perf works.
#
# CPU is the task-clock of `perf stat` (user + sys of the program and its children, ns
# resolution); without perf it is user + sys from bash's `time` (1 ms resolution). Peak
# RSS is "Maximum resident set size" of /usr/bin/time -v in separate runs, so that no
# wrapper's memory or CPU enters a figure. Instructions are callgrind's Ir: two runs
# per program and steady case, K1 and K2 passes, and (Ir(K2) - Ir(K1)) / (K2 - K1) per
# pass, which leaves start-up out; Ir(K2) / K2 is printed too.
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
  CG_K1=2 CG_K2=7 CG_CRON_K1=1 CG_CRON_K2=2
fi
if [ "$MODE" = check ]; then CG_K1=10 CG_K2=110; fi
[ "$RUNS" -ge 1 ] && [ "$PASSES" -ge 2 ] && [ "$CRON_PASSES" -ge 1 ] || { echo "bad counts" >&2; exit 2; }

log() { printf '%s\n' "$*" >&2; }

# ---- packages and build -------------------------------------------------------------

. "$ROOT/scripts/deps.sh"
ddns_install_deps time valgrind curl
# perf is optional (CPU falls back to bash's `time`); the smoke run does without it.
if [ "$MODE" = full ] && ! command -v perf >/dev/null; then
  ddns_install_deps linux-perf >/dev/null 2>&1 || log "perf is not available: CPU from bash's time"
fi

if [ "$BUILD_FIRST" = 1 ]; then
  log "building Release into $BUILD"
  mkdir -p "$BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDDNS_BUILD_TESTS=ON >"$BUILD/bench-cmake.log" 2>&1 ||
    { cat "$BUILD/bench-cmake.log" >&2; exit 1; }
  cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target ddns-sync ddns-standin >"$BUILD/bench-build.log" 2>&1 ||
    { tail -40 "$BUILD/bench-build.log" >&2; exit 1; }
  # The floor with the flags of CMake's Release build.
  ${CXX:-c++} -std=c++20 -O3 -DNDEBUG -Wall -Wextra -o "$BUILD/floor" "$ROOT/bench/floor.cpp" \
    $(pkg-config --cflags --libs libcurl libcrypto)
fi
for f in "$BUILD/ddns-sync" "$BUILD/tools/ddns-standin" "$BUILD/floor"; do
  [ -x "$f" ] || { echo "missing $f (run without --no-build)" >&2; exit 1; }
done

USE_PERF=0
if [ -z "${BENCH_NO_PERF:-}" ] && command -v perf >/dev/null &&
  LC_ALL=C perf stat -e task-clock -o /dev/null -- true 2>/dev/null; then
  USE_PERF=1
fi

# ---- stand-ins ----------------------------------------------------------------------

rm -rf "$WORK"
mkdir -p "$WORK"/{ddns,floor,cron,out,cg}
STANDIN_PID=""
cleanup() { [ -n "$STANDIN_PID" ] && kill "$STANDIN_PID" 2>/dev/null; wait 2>/dev/null; return 0; }
trap cleanup EXIT
"$BUILD/tools/ddns-standin" --max-seconds 3600 >"$WORK/standin.out" 2>"$WORK/standin.err" &
STANDIN_PID=$!
for _ in $(seq 100); do grep -q '^dns ' "$WORK/standin.out" 2>/dev/null && break; sleep 0.05; done
LOOKUP=$(awk '$1 == "lookup" {print $2}' "$WORK/standin.out")
DNS=$(awk '$1 == "dns" {print $2}' "$WORK/standin.out")
[ -n "$LOOKUP" ] && [ -n "$DNS" ] || { echo "the stand-in did not start" >&2; cat "$WORK/standin.err" >&2; exit 1; }

admin() { curl -sf --max-time 10 "$1" >/dev/null; }
# "serviceConnections requests failed" of one server
counts() {
  curl -sf --max-time 10 "$1/_admin/counts" |
    tr -d ' \n' | sed 's/.*"serviceConnections":\([0-9]*\),"requests":\([0-9]*\),"failed":\([0-9]*\).*/\1 \2 \3/'
}

KEY_ID=demo-key-id KEY_SECRET=demo-key-secret RECORD_ID=100001 RR=home
FIXED_ADDR=203.0.113.77 OLD_ADDR=198.51.100.1

cp "$BUILD/ddns-sync" "$WORK/ddns/ddns-sync"
cat >"$WORK/cron/cron-curl.conf" <<EOF
LOOKUP_URL=$LOOKUP/v4
DNS_ENDPOINT=$DNS
KEY_ID=$KEY_ID
KEY_SECRET=$KEY_SECRET
RECORD_ID=$RECORD_ID
RR=$RR
EOF

state_text() {
  printf '{\n\t"ipv4": "%s",\n\t"ipv4recordid": "%s",\n\t"ipv6": "",\n\t"ipv6recordid": "100002",\n\t"lasttime": "2026-01-01 00:00:00"\n}' \
    "$1" "$RECORD_ID"
}

# Sets the stand-in up for a case.
set_case() {
  case $1 in
    same) admin "$LOOKUP/_admin/set?addr=$FIXED_ADDR" ;;
    *) admin "$LOOKUP/_admin/per-request" ;;
  esac
}

# Fresh state (and for ddns-sync the config) for one run of PROG in CASE with N passes.
prepare() {
  local prog=$1 case=$2 n=$3 addr=$OLD_ADDR
  [ "$case" = same ] && addr=$FIXED_ADDR
  state_text "$addr" >"$WORK/$prog/database.json"
  rm -f "$WORK/$prog/.database.json.tmp"
  if [ "$prog" = ddns ]; then
    printf '{"appid": "%s", "appsecret": "%s", "domain": "example.com", "key": "%s", "loop": %s, "sleep": 0, "ipv4": 1, "ipv6": 0, "logtime": 0, "ipv4host": "%s/v4", "ipv6host": "%s/v6"}\n' \
      "$KEY_ID" "$KEY_SECRET" "$RR" "$n" "$LOOKUP" "$LOOKUP" >"$WORK/ddns/config.json"
  fi
}

# The command line of one run of PROG with N passes.
command_of() {
  local prog=$1 n=$2
  case $prog in
    ddns) CMD=("$WORK/ddns/ddns-sync") ;;
    floor) CMD=("$BUILD/floor" "$LOOKUP/v4" "$DNS" "$KEY_ID" "$KEY_SECRET" example.com "$RR" "$n" "$WORK/floor/database.json") ;;
    cron) CMD=(bash -c 'for ((i = 0; i < $1; i++)); do bash "$2" "$3"; done' cron-loop "$n" "$ROOT/bench/cron-curl.sh" "$WORK/cron") ;;
  esac
}

passes_of() {  # passes of one run of PROG in CASE
  case $2 in cold) echo 1 ;; *) [ "$1" = cron ] && echo "$CRON_PASSES" || echo "$PASSES" ;; esac
}

# Runs "$@" in the environment every program gets: no proxies, no TEMP/TMP (which
# would move ddns-sync's base directory), the DNS endpoint for ddns-sync.
clean_env() {
  (
    cd "$WORK/out"
    unset TEMP TMP http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY all_proxy ALL_PROXY
    export DNS_ENDPOINT=$DNS LC_ALL=C
    exec "$@"
  )
}

RESULTS=$WORK/results.tsv
: >"$RESULTS"
PROBLEMS=0

# One run: KIND timing (CPU and wall) or footprint (peak RSS). Appends a line
#   case prog kind i passes cpu_ms wall_ms rss_kb lookupConns dnsConns status note
measure() {
  local case=$1 prog=$2 kind=$3 i=$4 n cpu="" wall="" rss="" status=0 note=ok
  n=$(passes_of "$prog" "$case")
  prepare "$prog" "$case" "$n"
  command_of "$prog" "$n"
  local before_l before_d after_l after_d
  before_l=$(counts "$LOOKUP") before_d=$(counts "$DNS")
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
  after_l=$(counts "$LOOKUP") after_d=$(counts "$DNS")
  read -r c0 r0 f0 <<<"$before_l"; read -r c1 r1 f1 <<<"$after_l"
  local lconns=$((c1 - c0)) lreqs=$((r1 - r0)) lfail=$((f1 - f0))
  read -r c0 r0 f0 <<<"$before_d"; read -r c1 r1 f1 <<<"$after_d"
  local dconns=$((c1 - c0)) dreqs=$((r1 - r0)) dfail=$((f1 - f0))

  # The run must have done the work: every lookup, every update, no failed answer,
  # nothing printed, and the new address in the state file after a change.
  local want_updates=$n
  [ "$case" = same ] && want_updates=0
  [ "$case" = cold ] && want_updates=1
  # ddns-sync and the floor confirm the record with one request before each update.
  local per_update=2
  [ "$prog" = cron ] && per_update=1
  local want_dns=$((want_updates * per_update))
  local stored
  stored=$(sed -n 's/.*"ipv4": "\([^"]*\)".*/\1/p' "$WORK/$prog/database.json")
  if [ "$status" != 0 ]; then note="exit-status-$status"
  elif [ -s "$o" ]; then note="printed:$(head -c 200 "$o" | tr '\n\t' '  ')"
  elif [ "$lreqs" != "$n" ]; then note="lookups=$lreqs-of-$n"
  elif [ "$dreqs" != "$want_dns" ]; then note="dns-requests=$dreqs-of-$want_dns"
  elif [ "$lfail" != 0 ] || [ "$dfail" != 0 ]; then note="failed-answers=$((lfail + dfail))"
  elif [ "$case" != same ] && [[ $stored != 198.1[89].* ]]; then note="state-not-written"
  elif [ "$case" = same ] && [ "$stored" != "$FIXED_ADDR" ]; then note="state-changed"
  fi
  if [ "$note" != ok ]; then
    PROBLEMS=$((PROBLEMS + 1))
    log "PROBLEM: $case $prog $kind run $i: $note"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$prog" "$kind" "$i" "$n" "${cpu:-NA}" \
    "${wall:-NA}" "${rss:-NA}" "$lconns" "$dconns" "$note" >>"$RESULTS"
}

# ---- callgrind ----------------------------------------------------------------------

CG=$WORK/cg.tsv
: >"$CG"
# Ir of one run of PROG in CASE with N passes (all processes of the run summed).
callgrind_ir() {
  local case=$1 prog=$2 n=$3 dir=$WORK/cg/$1-$2-$3
  rm -rf "$dir"; mkdir -p "$dir"
  prepare "$prog" "$case" "$n"
  command_of "$prog" "$n"
  local children=no
  [ "$prog" = cron ] && children=yes
  clean_env valgrind --tool=callgrind --trace-children=$children --callgrind-out-file="$dir/cg.%p" \
    --log-file="$dir/valgrind.%p.log" "${CMD[@]}" >"$dir/stdout.txt" 2>&1 || log "callgrind $case $prog exited $?"
  cat "$dir"/cg.* | awk '/^summary:/ {s += $2} END {print s + 0}'
}

callgrind_case() {
  local case=$1 prog=$2 k1=$CG_K1 k2=$CG_K2 ir1 ir2
  if [ "$prog" = cron ]; then k1=$CG_CRON_K1 k2=$CG_CRON_K2; fi
  set_case "$case"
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
  return $fail
}

if [ "$MODE" = check ]; then
  for case in same change; do
    for prog in ddns floor; do callgrind_case "$case" "$prog"; done
  done
  check_instructions
  exit $?
fi

# ---- timed runs, alternating ----------------------------------------------------------

PROGS=(ddns floor cron)
for case in cold same change; do
  set_case "$case"
  log "case $case: $RUNS runs per program"
  for ((i = 1; i <= RUNS; i++)); do
    # Each round starts with another program, so that no program always runs first.
    for ((k = 0; k < 3; k++)); do
      prog=${PROGS[$(((i + k) % 3))]}
      measure "$case" "$prog" timing "$i"
      measure "$case" "$prog" footprint "$i"
    done
  done
done

# The smoke run keeps the callgrind path working for the two C++ programs only: cron+curl
# under valgrind costs seconds per process.
CG_PROGS=(ddns floor cron)
[ "$MODE" = smoke ] && CG_PROGS=(ddns floor)
log "callgrind: steady cases, ${CG_PROGS[*]} ($CG_K1 and $CG_K2 passes; cron+curl $CG_CRON_K1 and $CG_CRON_K2)"
for case in same change; do
  for prog in "${CG_PROGS[@]}"; do callgrind_case "$case" "$prog"; done
done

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

name_of() { case $1 in ddns) echo ddns-sync ;; floor) echo floor ;; cron) echo cron+curl ;; esac; }
conns() {  # "lookup/dns" connections of every run of PROG in CASE (timing and footprint), as "a/b" or "a..b/c..d"
  awk -v c="$1" -v p="$2" '$1 == c && $2 == p {
      if (n == 0 || $9 < l0) l0 = $9; if (n == 0 || $9 > l1) l1 = $9
      if (n == 0 || $10 < d0) d0 = $10; if (n == 0 || $10 > d1) d1 = $10; n++ }
    END {printf "%s/%s", (l0 == l1 ? l0 : l0 ".." l1), (d0 == d1 ? d0 : d0 ".." d1)}' "$RESULTS"
}

echo
echo "ddns-sync benchmark: $(date '+%Y-%m-%d %H:%M:%S'), $(nproc) cores, $RUNS runs per program and case (medians)"
echo "CPU: $([ "$USE_PERF" = 1 ] && echo 'perf stat task-clock' || echo 'bash time, user+sys')," \
  "peak RSS: /usr/bin/time -v, instructions: callgrind"
echo
ROW='%-7s %-10s %6s %9s %11s %9s %12s %8s %9s %12s %9s\n'
printf "$ROW" case program passes "CPU ms" "CPU us/pass" "wall ms" "wall us/pass" "RSS MiB" "Ir/pass" "Ir/pass(tot)" "conns L/D"
for case in cold same change; do
  for prog in ddns floor cron; do
    n=$(passes_of "$prog" "$case")
    cpu=$(med "$case" "$prog" timing 6) wall=$(med "$case" "$prog" timing 7) rss=$(med "$case" "$prog" footprint 8)
    ir=- irt=-
    if [ "$case" != cold ] && [ -s "$CG" ] && [ -n "$(cg_per_pass "$case" "$prog")" ]; then
      ir=$(cg_per_pass "$case" "$prog") irt=$(cg_total_per_pass "$case" "$prog")
    fi
    printf "$ROW" "$case" "$(name_of "$prog")" "$n" "$(fmt "$cpu" %.2f)" "$(per_pass_us "$cpu" "$n")" \
      "$(fmt "$wall" %.2f)" "$(per_pass_us "$wall" "$n")" "$(fmt "$(div "$rss" 1024)" %.2f)" "$ir" "$irt" \
      "$(conns "$case" "$prog")"
  done
done
echo
echo "Notes: CPU us/pass and wall us/pass are the run's figure over its passes, start-up included."
echo "  cron+curl runs $CRON_PASSES passes per steady run (each pass is a new process tree, so its"
echo "  per-pass figures do not depend on the count); ddns-sync and floor run $PASSES."
echo "  Ir/pass: (Ir(K2) - Ir(K1)) / (K2 - K1) with K = $CG_K1, $CG_K2 passes (cron+curl: $CG_CRON_K1, $CG_CRON_K2),"
echo "  start-up left out; Ir/pass(tot) = Ir(K2) / K2, start-up included."
echo "  Every state write is durable in all three: ddns-sync (unnamed temp file or temp file,"
echo "  fsync, link/rename, fsync of the directory), floor (temp file, fsync, rename, fsync of the"
echo "  directory), cron+curl (temp file, sync FILE, mv; no directory sync)."
echo "  conns L/D: connections the lookup / DNS stand-in saw carrying requests, per run (range"
echo "  over all timing and footprint runs); in 'same' no update is due, so the DNS stand-in sees none."
echo "  Every run was checked: all lookups and updates made, no failed answer, nothing printed,"
echo "  state file as expected. Problems: $PROBLEMS."
echo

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
conns_ok() {  # every run of ddns-sync in CASE: 1 lookup connection, DNS: WANT
  awk -v c="$1" -v w="$2" 'BEGIN {ok = 1} $1 == c && $2 == "ddns" && ($9 != 1 || $10 != w) {ok = 0} END {exit !ok}' "$RESULTS"
}
FAILS=0
judge() {  # judge LABEL VALUE OP LIMIT
  local label=$1 value=$2 op=$3 limit=$4 verdict
  if awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN {if (v == "NA") exit 1; exit !(op == "<=" ? v <= l : v >= l)}'; then
    verdict=reached
  else
    verdict=MISSED; FAILS=$((FAILS + 1))
  fi
  printf '  %-52s %8s   (%s %s)  %s\n' "$label" "$(fmt "$value" %.3f)" "$op" "$limit" "$verdict"
}
if [ "$MODE" = smoke ]; then
  # No figure is judged here; the runs themselves must have done the work.
  [ "$PROBLEMS" = 0 ] || { echo "smoke: $PROBLEMS runs did not do the work" >&2; exit 1; }
  echo "smoke: every program did the work in every case (no figure judged)"
  exit 0
fi

echo "Ratios (median of the per-run ratios):"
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
for c in "cold 1" "same 0" "change 1"; do
  set -- $c
  if conns_ok "$1" "$2"; then v=reached; else v=MISSED; FAILS=$((FAILS + 1)); fi
  printf '  %-52s %8s   %s\n' "$1: ddns-sync connections per run (lookup 1, DNS $2)" "$(conns "$1" ddns)" "$v"
done
echo "  figures missed: $FAILS"
echo
x() { fmt "$1" "$2"; }
echo "HEADLINE ddns-sync vs floor / cron+curl: cold CPU $(x "$r_cold_cpu" %.2f)x / $(x "$r_cold_cron" %.1f)x less," \
  "RSS $(x "$r_cold_rss" %.2f)x | same CPU/pass $(x "$r_same_cpu" %.2f)x, Ir $(x "$r_same_ir" %.2f)x / $(x "$r_same_cron" %.0f)x less" \
  "| change CPU/pass $(x "$r_change_cpu" %.2f)x, Ir $(x "$r_change_ir" %.2f)x / $(x "$r_change_cron" %.0f)x less" \
  "| RSS $(x "$d_same" %+.2f)/$(x "$d_change" %+.2f) MiB over $PASSES passes vs cold | missed $FAILS"

exit 0
}

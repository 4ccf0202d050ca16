#!/usr/bin/env bash
# The "cron + curl" reference of the benchmark: one pass of a dynamic-DNS update the
# way many users script it, run by cron once per pass. curl asks the lookup URL; when
# the address differs from the stored one, openssl signs an UpdateDomainRecord request
# (the same parameters, HMAC-SHA1 and Base64, and the same headers as ddns-sync's) and
# curl sends it; after a change the state file is written again: a temporary file,
# sync, mv.
#
#   cron-curl.sh DIR
#
# DIR holds cron-curl.conf (shell assignments: LOOKUP_URL DNS_ENDPOINT KEY_ID
# KEY_SECRET RECORD_ID RR) and database.json, in ddns-sync's format.
set -u
dir=$1
. "$dir/cron-curl.conf"
db=$dir/database.json

state=""
[ -r "$db" ] && IFS= read -r -d '' state <"$db"
field() { [[ $state =~ \"$1\":\ \"([^\"]*)\" ]] && printf '%s' "${BASH_REMATCH[1]}"; }
stored=$(field ipv4)

ip=$(curl -s -H 'Accept:' -H 'Accept-Encoding: gzip' --compressed "$LOOKUP_URL") || ip=""
[ -n "$ip" ] && [ "$ip" != "$stored" ] || exit 0

# Query escaping: letters, digits and -._~ as they are, everything else %XX.
urlencode() {
  local s=$1 out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

ts=$(date -u +%Y-%m-%dT%H:%M:%SZ)
nonce=$(openssl rand -hex 16)
query="AccessKeyId=$(urlencode "$KEY_ID")&Action=UpdateDomainRecord&Format=JSON&RR=$(urlencode "$RR")"
query+="&RecordId=$(urlencode "$RECORD_ID")&SignatureMethod=HMAC-SHA1&SignatureNonce=$nonce"
query+="&SignatureVersion=1.0&Timestamp=$(urlencode "$ts")&Type=A&Value=$(urlencode "$ip")&Version=2015-01-09"
sig=$(printf '%s' "GET&%2F&$(urlencode "$query")" | openssl dgst -sha1 -hmac "$KEY_SECRET&" -binary | base64)

answer=$(curl -s -w '\n%{http_code}' -H 'Accept:' -A ' ' -H 'X-Sdk-Client: Tessaro/0.1' \
  -H 'Accept-Encoding: gzip' --compressed "$DNS_ENDPOINT/?$query&Signature=$(urlencode "$sig")")
status=${answer##*$'\n'}
if [ "$status" != 200 ] && ! [[ $answer == *'"DomainRecordDuplicate"'* ]]; then
  echo "update failed: $answer"
  exit 0
fi

tmp=$dir/.database.json.tmp
printf '{\n\t"ipv4": "%s",\n\t"ipv4recordid": "%s",\n\t"ipv6": "%s",\n\t"ipv6recordid": "%s",\n\t"lasttime": "%s"\n}' \
  "$ip" "$(field ipv4recordid)" "$(field ipv6)" "$(field ipv6recordid)" "$(date '+%Y-%m-%d %H:%M:%S')" >"$tmp" &&
  sync "$tmp" && mv -f "$tmp" "$db"

#!/usr/bin/env bash
# Who the panel refuses, asked with curl: every request without the token, from another Host, or from
# another site's page (Origin), over HTTP and in the WebSocket handshake, gets 403; no reply carries a
# CORS header. The panel then ends through the page's control, or with END=interrupt through Ctrl-C
# (SIGINT), and puts back the digital outputs that the test set. Usage: access_test.sh QXACQ [RUNNER]
set -uo pipefail
qxacq=$1
runner=${2:-}
out=$(mktemp)
trap 'kill "$pid" 2>/dev/null; rm -f "$out"' EXIT

QXSIM_MODULES=E440 $runner "$qxacq" panel --no-browser >"$out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q 'token=' "$out" && break
  sleep 0.1
done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$out") || { cat "$out"; exit 1; }
port=${url#http://127.0.0.1:}
port=${port%%/*}
token=${url##*=}
base=http://127.0.0.1:$port
own="Origin: $base"
cookie="Cookie: qxpanel-$port=$token"
ws=(-H "Connection: Upgrade" -H "Upgrade: websocket" -H "Sec-WebSocket-Version: 13"
    -H "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==")

passed=0 failed=0
# expect STATUS WHAT CURL-ARGUMENTS...
expect() {
  local status=$1 what=$2
  shift 2
  local headers got
  headers=$(curl -s -m 20 -o /dev/null -D - "$@" | tr -d '\r')
  got=$(printf '%s\n' "$headers" | sed -n '1s/^HTTP\/1\.1 \([0-9]*\).*/\1/p')
  if [ "$got" = "$status" ] && ! printf '%s\n' "$headers" | grep -qi '^access-control-'; then
    passed=$((passed + 1)); echo "ok   $what: $got"
  else
    failed=$((failed + 1)); echo "FAIL $what: $got, wanted $status"; printf '%s\n' "$headers"
  fi
}

expect 200 "the URL as printed" "$url"
expect 200 "the cookie instead of the token" -H "$cookie" "$base/panel.js"
expect 403 "no token" "$base/"
expect 403 "a wrong token" "$base/?token=0123456789abcdef0123456789abcdef"
expect 403 "a wrong cookie" -H "Cookie: qxpanel-$port=0123456789abcdef0123456789abcdef" "$base/panel.js"
expect 403 "the cookie of another port" -H "Cookie: qxpanel-1=$token" "$base/panel.js"
expect 403 "a rebinding name as Host" -H "Host: attacker.example:$port" "$url"
expect 403 "localhost as Host" -H "Host: localhost:$port" "$url"
expect 403 "another port in Host" -H "Host: 127.0.0.1:1" "$url"
expect 403 "no Host" -H "Host:" "$url"
expect 403 "another site's Origin" -H "Origin: http://attacker.example" "$url"
expect 403 "a control from another site" -X POST -H "$cookie" -H "Origin: http://attacker.example" -d word=1 "$base/api/outputs"
expect 403 "a control without Origin" -X POST -H "$cookie" -d word=1 "$base/api/outputs"
expect 403 "a control without the token" -X POST -H "$own" -d word=1 "$base/api/outputs"
expect 200 "a control from the page" -X POST -H "$cookie" -H "$own" -d word=1 "$base/api/outputs"
expect 403 "a WebSocket from another site" "${ws[@]}" -H "$cookie" -H "Origin: http://attacker.example" "$base/live"
expect 403 "a WebSocket without Origin" "${ws[@]}" -H "$cookie" "$base/live"
expect 403 "a WebSocket without the token" "${ws[@]}" -H "$own" "$base/live"
expect 101 "a WebSocket from the page" "${ws[@]}" -H "$cookie" -H "$own" -m 2 "$base/live"
expect 422 "a refused control" -X POST -H "$cookie" -H "$own" -d channel=0 -d voltage=9 "$base/api/dac"
if [ "${END:-}" = interrupt ]; then
  kill -INT "$pid"
else
  expect 200 "the end" -X POST -H "$cookie" -H "$own" "$base/api/end"
fi

wait "$pid"
status=$?
if tr -d '\r' <"$out" | grep -q '^outputs  *digital outputs at 0x0000$'; then
  passed=$((passed + 1)); echo "ok   the digital outputs put back"
else
  failed=$((failed + 1)); echo "FAIL the digital outputs not put back"; cat "$out"
fi
[ $status -eq 0 ] && { passed=$((passed + 1)); echo "ok   the panel ended: 0"; } ||
  { failed=$((failed + 1)); echo "FAIL the panel ended with $status"; cat "$out"; }
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

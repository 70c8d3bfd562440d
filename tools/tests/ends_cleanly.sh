#!/usr/bin/env bash
# How a recording ends when it is told to stop from outside, or cannot write: it keeps what it took.
#   ends_cleanly.sh QXACQ QXACQ_CHECK INT|TERM|HUP|PIPE|FULL|DEVICE|KILL
# INT, TERM, HUP: a recording until interrupted gets the signal once data flows, ends with status 0 and
# leaves a complete .npy, its settings and its picture. PIPE: its standard output is a pipe whose reader
# goes away after one line. FULL: its CSV file leads to /dev/full, so that every write fails; the run
# stops with status 4, having recorded no frame, and leaves every file as it was. DEVICE: its .npy file leads to
# /dev/null, which takes the data as it comes and cannot be synced to storage: the run succeeds. KILL: a crash once the data
# file has been flushed with frames in it leaves the temporary .npy file readable up to that flush.
set -u
qxacq=$1 check=$2 how=$3
base=ends_$how
rm -rf "$base".* "$base".*.part

fail() {
  echo "ends_cleanly $how: $*" >&2
  [ -f "$base.err" ] && sed 's/^/  stderr: /' "$base.err" >&2
  exit 1
}

case $how in
INT | TERM | HUP)
  "$qxacq" acquire --format npy --duration 0 --channels 0,1 --output "$base" >"$base.out" 2>"$base.err" &
  pid=$!
  # Generous bounds: data must flow before the signal, on a loaded machine too.
  for _ in $(seq 600); do
    [ -f "$base.npy.part" ] && [ "$(wc -c <"$base.npy.part")" -gt 4096 ] && break
    sleep 0.1
  done
  kill -s "$how" "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
  "$check" npy "$base" 2 1 || fail "the .npy file is not whole"
  ;;
KILL)
  "$qxacq" acquire --format npy --duration 0 --channels 0,1 --output "$base" >"$base.out" 2>"$base.err" &
  pid=$!
  # The header counts frames once the first flush, a second into the run, is done.
  for _ in $(seq 600); do
    [ -f "$base.npy.part" ] && "$check" npy-cut "$base.npy.part" 2 1 2>/dev/null && break
    sleep 0.1
  done
  kill -s KILL "$pid"
  wait "$pid"
  "$check" npy-cut "$base.npy.part" 2 1 || fail "the cut-short .npy file is not readable"
  ;;
PIPE)
  "$qxacq" acquire --format npy --duration 1 --channels 0,1 --output "$base" 2>"$base.err" | head -n 1 >/dev/null
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "exit status $status, expected 0 or 3"
  "$check" npy "$base" 2 1 || fail "the .npy file is not whole"
  ;;
FULL)
  ln -s /dev/full "$base.csv"
  "$qxacq" acquire --duration 0.5 --channels 0,1 --output "$base" >"$base.out" 2>"$base.err"
  status=$?
  [ "$status" -eq 4 ] || fail "exit status $status, expected 4"
  grep -q "cannot write $base.csv" "$base.err" || fail "no word of the failed write"
  grep -q "^no frames were recorded; files of that name were left as they were$" "$base.out" ||
    fail "no word of the frames"
  [ -L "$base.csv" ] || fail "the link to the device was replaced"
  [ -e "$base.json" ] || [ -e "$base.svg" ] && fail "files of a recording without frames"
  ;;
DEVICE)
  ln -s /dev/null "$base.npy"
  "$qxacq" acquire --format npy --duration 1.5 --channels 0,1 --output "$base" >"$base.out" 2>"$base.err"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
  [ -L "$base.npy" ] || fail "the link to the device was replaced"
  ;;
*)
  fail "unknown way to end"
  ;;
esac
# A crash leaves its temporary files and no picture; every other end renames the files into place.
if [ "$how" != KILL ]; then
  [ -e "$base.npy.part" ] || [ -e "$base.json.part" ] || [ -e "$base.svg.part" ] && fail "a temporary file is left"
  [ "$how" = FULL ] || "$check" svg "$base.svg" 2 || fail "the picture is not whole"
fi
exit 0

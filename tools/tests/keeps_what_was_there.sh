#!/usr/bin/env bash
# The files a user had are replaced only by a whole, true recording.
#   keeps_what_was_there.sh QXACQ QXACQ_CHECK FULL_CSV|FULL_CSV_FAST|FULL_NPY|NO_TRIGGER|INT_WAITING|STALE|TWO_RUNS
# Each case starts with OUTPUT.csv, .npy, .json and .svg holding "keep".
# FULL_CSV, FULL_NPY: on a 1 MB tmpfs with room for a few frames only, the run stops with status 4; the
# files that were there stay, and the new data lies in OUTPUT.*.part, holding exactly the frames that
# OUTPUT.json.part and the summary count. Skipped (77) where a tmpfs cannot be mounted (not root).
# FULL_CSV_FAST: the same with an E2010 at 10 MHz on a 4 MB tmpfs, whose blocks are written in several
# parts, each formatted on several threads, so that the disk fills in the middle of a block.
# NO_TRIGGER: a trigger that never fires ends the run with status 3 and no file touched. INT_WAITING:
# Ctrl-C while the trigger is awaited likewise. STALE: a .part left by a run that never ended is not
# truncated: the run is refused (status 2) and the .part keeps its bytes. TWO_RUNS: a second run on the
# output of one still recording is refused, and the first one ends with its files whole.
set -u
qxacq=$1 check=$2 how=$3
dir=keeps_$how
base=$dir/r
umount "$dir" 2>/dev/null
rm -rf "$dir"
mkdir -p "$dir"

# Unmounted without an EXIT trap, and the script ends at its top level with a plain exit: bash leaks
# memory where a trap runs or an exit ends a compound command, which valgrind's run of the suite reports.
# Under valgrind mount cannot run (it is set-user-ID), and the full-disk cases are skipped.
mounted= status=0

fail() {
  echo "keeps_what_was_there $how: $*" >&2
  for f in "$dir.out" "$dir.err"; do [ -f "$f" ] && sed "s|^|  $(basename "$f"): |" "$f" >&2; done
  [ -n "$mounted" ] && umount "$dir"
  exit 1
}

put_old_files() {
  for ext in csv npy json svg; do echo keep >"$base.$ext"; done
}

old_files_kept() {
  for ext in csv npy json svg; do
    printf 'keep\n' | cmp -s - "$base.$ext" || fail "$base.$ext no longer holds what it held"
  done
}

no_part_left() {
  for ext in csv npy json svg; do [ -e "$base.$ext.part" ] && fail "$base.$ext.part is left"; done
  return 0
}

# A tmpfs of `size` (1m unless given) holding the old files and a filler that leaves about `free_kb` for
# the run; false where none can be mounted.
small_disk() {
  local free_kb=$1 size=${2:-1m}
  if ! mount -t tmpfs -o "size=$size" tmpfs "$dir" 2>"$dir.mount"; then
    echo "SKIP: cannot mount a tmpfs here (needs root): $(cat "$dir.mount")"
    rm -f "$dir.mount"
    return 1
  fi
  rm -f "$dir.mount"
  mounted=yes
  put_old_files
  dd if=/dev/zero of="$dir/filler" bs=4k 2>/dev/null
  truncate -s "-${free_kb}K" "$dir/filler"
}

# Stdout names the kept data file with the frame count that the settings file gives.
count_agrees() {
  local data=$1 frames
  frames=$(sed -n 's/^ *"frames_written": \([0-9]*\),$/\1/p' "$base.json.part")
  [ -n "$frames" ] && [ "$frames" -gt 0 ] || fail "$base.json.part gives no frames written"
  grep -q "^kept  *$data (${frames} frames)$" "$dir.out" || fail "stdout does not say $data holds $frames frames"
  [ -e "$base.svg.part" ] && { "$check" svg "$base.svg.part" 4 || fail "a broken picture is kept"; }
  return 0
}

# Records onto the small disk with the modules and qxacq's arguments given: the run ends with status 4, the
# old files stay, and the kept data file (format csv or npy) holds what its settings say, checked with
# the qxacq check's columns and frame step.
kept_after_full_disk() {
  local modules=$1 format=$2 columns=$3 step=$4
  shift 4
  QXSIM_MODULES=$modules "$qxacq" acquire "$@" -o "$base" >"$dir.out" 2>"$dir.err"
  ended=$?
  [ "$ended" -eq 4 ] || fail "exit status $ended, expected 4"
  old_files_kept
  "$check" "$format-kept" "$base" "$columns" "$step" || fail "the kept $format file does not hold what its settings say"
  count_agrees "$base.$format.part"
}

case $how in
FULL_CSV)
  if small_disk 64; then
    kept_after_full_disk E440 csv 5 1 -n 100000
    grep -q "cannot write $base.csv: No space left" "$dir.err" || fail "no word of the full disk"
  else
    status=77
  fi
  ;;
FULL_CSV_FAST)
  if small_disk 2560 4m; then
    kept_after_full_disk E2010 csv 5 16384 -r 10000 -d 2
  else
    status=77
  fi
  ;;
FULL_NPY)
  if small_disk 256; then
    kept_after_full_disk E2010 npy 4 1 -d 2 -f npy
  else
    status=77
  fi
  ;;
NO_TRIGGER)
  put_old_files
  QXSIM_MODULES=E440 "$qxacq" acquire --trigger 5 --trigger-timeout 0.2 -o "$base" >"$dir.out" 2>"$dir.err"
  ended=$?
  [ "$ended" -eq 3 ] || fail "exit status $ended, expected 3"
  grep -q "no trigger" "$dir.err" || fail "no word of the trigger"
  old_files_kept
  no_part_left
  ;;
INT_WAITING)
  put_old_files
  QXSIM_MODULES=E440 "$qxacq" acquire --trigger 5 --trigger-timeout 1000 -o "$base" >"$dir.out" 2>"$dir.err" &
  pid=$!
  for _ in $(seq 600); do
    grep -q "^waiting for" "$dir.out" && [ -e "$base.csv.part" ] && break
    sleep 0.1
  done
  sleep 0.3
  kill -s INT "$pid"
  wait "$pid"
  ended=$?
  [ "$ended" -eq 3 ] || fail "exit status $ended, expected 3"
  old_files_kept
  no_part_left
  ;;
STALE)
  put_old_files
  echo "frames of a run that never ended" >"$base.npy.part"
  QXSIM_MODULES=E440 "$qxacq" acquire -n 10 -f npy -o "$base" >"$dir.out" 2>"$dir.err"
  ended=$?
  [ "$ended" -eq 2 ] || fail "exit status $ended, expected 2"
  grep -q "$base.npy.part is there already" "$dir.err" || fail "the stale file is not named"
  [ "$(cat "$base.npy.part")" = "frames of a run that never ended" ] || fail "the stale file was touched"
  old_files_kept
  ;;
TWO_RUNS)
  QXSIM_MODULES=E440 "$qxacq" acquire -d 0 -f npy -c 0,1 -o "$base" >"$dir.out" 2>"$dir.err" &
  pid=$!
  for _ in $(seq 600); do
    [ -f "$base.npy.part" ] && [ "$(wc -c <"$base.npy.part")" -gt 4096 ] && break
    sleep 0.1
  done
  QXSIM_MODULES=E440 "$qxacq" acquire -n 10 -f npy -o "$base" >"$dir.out2" 2>"$dir.err2"
  second=$?
  kill -s INT "$pid"
  wait "$pid"
  first=$?
  [ "$second" -eq 2 ] || fail "the second run: exit status $second, expected 2"
  grep -q "$base.npy.part is there already" "$dir.err2" || fail "the second run does not name the file"
  [ "$first" -eq 0 ] || fail "the first run: exit status $first, expected 0"
  "$check" npy "$base" 2 1 || fail "the first run's .npy file is not whole"
  no_part_left
  ;;
*)
  fail "unknown case"
  ;;
esac
[ -n "$mounted" ] && umount "$dir"
exit $status

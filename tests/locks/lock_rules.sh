#!/usr/bin/env bash
# The library's lock rules, checked by the compiler: the library builds with clang's thread-safety
# analysis and -Werror (the locks preset), and each change below, which breaks one rule in a copy of a
# source file, no longer compiles. A change that no longer applies to its file fails the check too, so
# that the table follows the code.
set -uo pipefail
cd "$(dirname "$0")/../.."

cmake --workflow --preset locks >/dev/null || {
  echo "the library does not build under clang's thread-safety analysis (cmake --workflow --preset locks)"
  exit 1
}

# The compile command of a library source, as the locks build runs it, without its output and its file.
compile_command() {
  python3 - "$1" <<'PY'
import json, shlex, sys
for entry in json.load(open("build/locks/compile_commands.json")):
    if entry["file"].endswith(sys.argv[1]):
        args = shlex.split(entry["command"])
        out = args.index("-o")
        del args[out:out + 2]
        args.remove("-c")
        print(shlex.join(args[:-1] + ["-fsyntax-only"]))
        break
PY
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
# file | what the change does | sed expression | what the compiler must say
while IFS='|' read -r file what change expected; do
  [ -n "$file" ] || continue
  copy="$scratch/$(basename "$file")"
  sed -e "$change" "$file" >"$copy"
  if cmp -s "$file" "$copy"; then
    echo "FAIL $what: the change no longer applies to $file"
    failed=1
    continue
  fi
  command=$(compile_command "$file")
  # The copy lives elsewhere: its own folder's headers are found through one more -I.
  output=$(eval "$command -I$(dirname "$file") $copy" 2>&1)
  if grep -q -- "$expected" <<<"$output"; then
    echo "ok   $what"
  else
    echo "FAIL $what: compiled, or not for the expected reason:"
    echo "$output" | head -20
    failed=1
  fi
done <<'TABLE'
src/wlusbapi/adc_stream.cpp|moduleLock taken before the ADC control lock|/^QX_EXPORT int QX_CALL QX_StopRealTimeAdcSampling/,/guard/s/ClearLastError();/ClearLastError(); const platform::MutexLock first(moduleLock);/|must be acquired before 'moduleLock'
src/wlusbapi/dac_stream.cpp|a DAC stop without the DAC control lock|/^QX_EXPORT int QX_CALL QX_StopRealTimeDacSampling/,/}/{/MutexLock guard/d}|requires holding mutex 'dacStream.control.lock'
src/wlusbapi/connection.cpp|a close without its locks|/^QX_EXPORT void QX_CALL QX_CloseModule/,/}/{/ConnectionLocks locks/d}|requires holding mutex
src/wlusbapi/ttl.cpp|the digital outputs written without moduleLock|/^QX_EXPORT int QX_CALL QX_SetOutputState/,/}/{/MutexLock onModule/d}|requires holding mutex 'moduleLock'
src/wlusbapi/adc_stream.cpp|a start that allocates its ring under moduleLock|/^int StartLocked/,/^}/{s/StreamBlocks blocks;/StreamBlocks blocks; const platform::MutexLock early(moduleLock);/;/const platform::MutexLock onModule(moduleLock);/d}|cannot call function 'PrepareStart' while mutex 'moduleLock' is held
TABLE
exit $failed

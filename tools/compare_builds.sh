#!/usr/bin/env bash
# Runs generated boards through a native build and through cross builds (each under its
# emulator) and fails on any difference: the files each run leaves, its console, its
# standard error and its exit status must be the native run's, byte for byte.
#
#   tools/compare_builds.sh BOARDS NATIVE_BUILD CROSS_BUILD...
#
# Each build directory is one of the test presets' (tests/veltrix-fixed-clock-run, a whole
# run at a fixed moment; a cross build's started through tests/emulated/). Every board
# is made once, by the native build's veltrix-make-board, with a shape of its own (the
# sessions, the users, a hand-edited tally or not), and copied for each build's run.
set -euo pipefail

if [ "${1:-}" = "--one" ]; then
  # One board, for the parallel loop below: --one SEED WORK NATIVE CROSS...
  seed=$2 work=$3 native=$4
  shift 4
  board=$work/$seed
  sessions=$(( (seed * 7919) % 6000 ))
  users=$(( 1 + (seed * 104729) % 2500 ))
  edited=()
  [ $(( seed % 3 )) -eq 0 ] && edited=(--hand-edited)
  "$native/veltrix-make-board" "$board/made" --sessions "$sessions" --users "$users" --seed "$seed" \
    "${edited[@]}"
  run_on() {  # run_on NAME PROGRAM
    cp -R "$board/made" "$board/$1"
    local status=0
    "$2" "$board/$1" > "$board/$1.console" 2> "$board/$1.errors" || status=$?
    echo "$status" > "$board/$1.status"
  }
  run_on native "$native/tests/veltrix-fixed-clock-run"
  differs=0
  for build in "$@"; do
    name=$(basename "$build")
    run_on "$name" "$build/tests/emulated/veltrix-fixed-clock-run"
    for part in "" .console .errors .status; do
      if ! diff -r "$board/native$part" "$board/$name$part" > /dev/null; then
        echo "board $seed ($sessions sessions, $users users${edited:+, hand-edited}): $name$part differs" \
             "from the native run's (kept in $board)"
        differs=1
      fi
    done
  done
  [ "$differs" -eq 0 ] && rm -rf "$board"
  exit "$differs"
fi

if [ $# -lt 3 ]; then
  echo "usage: $0 BOARDS NATIVE_BUILD CROSS_BUILD..." >&2
  exit 64
fi
boards=$1 native=$(cd "$2" && pwd)
shift 2
cross=()
for build in "$@"; do cross+=("$(cd "$build" && pwd)"); done
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrix-compare-XXXXXX")
status=0
seq 1 "$boards" | xargs -P "$(nproc)" -I{} "$0" --one {} "$work" "$native" "${cross[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "some boards differ (above); their runs are in $work"
  exit 1
fi
rm -rf "$work"
for build in "${cross[@]}"; do
  echo "$(basename "$build"): $boards generated boards, files, console and status the native build's"
done

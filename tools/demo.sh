#!/bin/sh
# Runs veltrix on a fresh copy of the sample board and shows what it made.
#   demo.sh VELTRIX_BINARY SAMPLE_DIR WORK_DIR
set -eu
binary=$1 sample=$2 board=$3
rm -rf "$board"
mkdir -p "$board"
cp "$sample"/ACTIVITY.LOG "$sample"/VELTRIX.INI "$board"/
cd "$board"
status=0
"$binary" || status=$?
echo "veltrix ended with status $status in $board"
echo
echo "VELTRIX.SCR, as a caller of the board sees it (code page 437 shown as UTF-8):"
iconv -f CP437 -t UTF-8 VELTRIX.SCR | tr -d '\r'
echo
echo
echo "VELTRIX.DAT now holds:"
tr -d '\r' < VELTRIX.DAT
exit "$status"

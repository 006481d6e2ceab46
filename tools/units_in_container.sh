#!/bin/sh
# The installed nightly units under a real systemd. A container made of this machine's
# /usr (read-only) and a copy of its /etc boots with systemd and runs a copy of the
# sample board in /srv/board through veltrix@srv-board.service:
#   1. without a User=: refused before any file of the board is touched;
#   2. as the board's user, with a bulletin linked into a directory the sandbox does not
#      let it write: the run fails with status 5, as veltrix(1) warns;
#   3. with that directory in ReadWritePaths=: a complete run, the files the user's own;
#   4. veltrix@srv-board.timer: due at 04:30.
# Needs root and systemd-nspawn. Exit status 0 when all hold, 1 when one does not, 77
# when no container can be started here.
set -eu

command -v systemd-nspawn >/dev/null || { echo "no systemd-nspawn"; exit 77; }
test -x /usr/bin/veltrix || { echo "veltrix is not installed"; exit 1; }

root=$(mktemp -d)
chmod 755 "$root"  # the container's /, which the board user must be able to enter
cleanup() {
  umount "$root/usr" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/run" "$root/tmp" "$root/var/tmp" \
  "$root/srv" "$root/root" "$root/usr" "$root/check"
for link in bin lib lib32 lib64 libx32 sbin; do
  if [ -L "/$link" ]; then ln -s "$(readlink "/$link")" "$root/$link"; fi
done
cp -a /etc "$root/etc"
rm -f "$root/etc/machine-id"
# The copy is of a host that may run boards itself: its own drop-ins and enabled timers
# for veltrix would change what the container's checks see.
find "$root/etc/systemd/system" -name 'veltrix@*' -exec rm -rf {} + 2>/dev/null || true
if ! mount --bind /usr "$root/usr" || ! mount -o remount,ro,bind "$root/usr"; then
  echo "cannot bind /usr into a container here"
  exit 77
fi

cat > "$root/check/inside.sh" <<'EOF'
#!/bin/sh
exec > /check/log 2>&1
echo booted > /check/booted
fail() { echo "FAIL: $*" >> /check/result; }
unit=veltrix@srv-board.service
dropin=/etc/systemd/system/$unit.d
# A host with a board user of this name of its own: the container's copy of it goes.
if getent passwd bbs >/dev/null; then userdel bbs; fi
if getent group bbs >/dev/null; then groupdel bbs; fi
useradd --system --no-create-home bbs
mkdir -p /srv/board /srv/display
cp /usr/share/doc/veltrix/examples/ACTIVITY.LOG /usr/share/doc/veltrix/examples/VELTRIX.INI /srv/board/
ln -s /srv/display/VELTRIX.BBS /srv/board/VELTRIX.BBS
chown -R bbs: /srv/board /srv/display

set -x
systemctl start $unit && fail "started without a User="
journalctl -u $unit -o cat | grep -q "no User= for the board" || fail "no word of the missing User="
test -e /srv/board/VELTRIX.ERR && fail "the refused run touched the board"

mkdir -p $dropin
printf '[Service]\nUser=bbs\n' > $dropin/board.conf
systemctl daemon-reload
systemctl reset-failed $unit
systemctl start $unit && fail "wrote a bulletin link outside ReadWritePaths="
test "$(systemctl show -p ExecMainStatus --value $unit)" = 5 || fail "not status 5 for the bulletin"
tail -n 1 /srv/board/VELTRIX.ERR | grep -q "Cannot open VELTRIX.BBS" || fail "no record in VELTRIX.ERR"
test -e /srv/display/VELTRIX.BBS && fail "the bulletin was written outside ReadWritePaths="

printf '[Service]\nUser=bbs\nReadWritePaths=/srv/display\n' > $dropin/board.conf
systemctl daemon-reload
systemctl reset-failed $unit
systemctl start $unit || fail "the run with User= and ReadWritePaths= failed"
head -c 14 /srv/board/VELTRIX.DAT | grep -qE '^[0-9]{14}$' || fail "no stamp in VELTRIX.DAT"
test "$(stat -c %U /srv/board/VELTRIX.DAT /srv/display/VELTRIX.BBS | sort -u)" = bbs ||
  fail "files not the board user's"
test $(( ($(stat -c %s /srv/display/VELTRIX.BBS) - 5) % 77 )) -eq 0 || fail "the bulletin is cut"
journalctl -u $unit -o cat | grep -q "^veltrix: [0-9]* sessions\{0,1\} counted, " || fail "no summary in the journal"

systemctl start veltrix@srv-board.timer || fail "the timer did not start"
systemctl show -p TimersCalendar --value veltrix@srv-board.timer | grep -q '04:30:00' ||
  fail "the timer is not due at 04:30"
set +x
journalctl -u $unit -o cat --no-pager
test -e /check/result || echo PASS > /check/result
EOF
chmod +x "$root/check/inside.sh"

status=0
timeout 300 systemd-nspawn -q --keep-unit --register=no -D "$root" -b -- \
  systemd.run=/check/inside.sh systemd.run_success_action=poweroff \
  systemd.run_failure_action=poweroff > "$root/check/console" 2>&1 || status=$?
if [ ! -e "$root/check/booted" ]; then
  echo "no container booted here (systemd-nspawn status $status):"
  tail -n 5 "$root/check/console"
  exit 77
fi
if [ "$(cat "$root/check/result" 2>/dev/null)" = PASS ]; then
  echo "the units ran a board under systemd as veltrix(1) says"
  exit 0
fi
cat "$root/check/log"
cat "$root/check/result" 2>/dev/null || echo "FAIL: the checks did not finish"
exit 1

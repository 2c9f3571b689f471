#!/bin/sh
# Runs the command given in a DNS-SD network of its own: run it in fresh network and mount
# namespaces (unshare -nm), where this script brings up the loopback and a veth pair, puts a
# tmpfs over /run, starts the system bus (dbus-daemon --system) and avahi-daemon --no-drop-root,
# runs the command with ZQ_AVAHI_ROUND_TRIP=1 and stops the daemons again. Nothing leaves the
# namespace. Exits 77 with a reason when the daemons cannot be started.
set -u
skip() {
  echo "SKIP: $*"
  exit 77
}
ip link set lo up || skip "cannot bring up the loopback interface"
ip link add zqdns0 type veth peer name zqdns1 || skip "cannot create a veth pair"
ip addr add 192.168.77.1/24 dev zqdns0
ip link set zqdns0 up
ip link set zqdns1 up
mount -t tmpfs tmpfs /run || skip "cannot mount a tmpfs over /run"
mkdir -p /run/dbus
dbus-daemon --system --nofork --nopidfile 2>/dev/null &
dbus=$!
i=0
while [ ! -S /run/dbus/system_bus_socket ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ -S /run/dbus/system_bus_socket ] || { kill $dbus; skip "dbus-daemon --system did not start"; }
avahi-daemon --no-drop-root --no-chroot --no-rlimits >/dev/null 2>&1 &
avahi=$!
i=0
until avahi-browse -at >/dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -ge 100 ]; then
    kill $avahi $dbus
    skip "avahi-daemon --no-drop-root did not start"
  fi
  sleep 0.05
done
ZQ_AVAHI_ROUND_TRIP=1 "$@"
result=$?
kill $avahi
wait $avahi
kill $dbus
wait $dbus
exit $result

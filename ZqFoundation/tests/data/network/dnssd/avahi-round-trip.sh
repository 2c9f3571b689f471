#!/bin/sh
# Runs the command given in a DNS-SD network of its own: run it in fresh user, network and mount
# namespaces (unshare -rnm, which needs no privilege), where this script brings up the loopback
# and a veth pair, puts a tmpfs over /run, starts a system bus of its own (dbus-daemon on
# /run/dbus/system_bus_socket, open to every process of the namespace) and avahi-daemon
# --no-drop-root, runs the command with ZQ_AVAHI_ROUND_TRIP=1 and stops the daemons again.
# Nothing leaves the namespace. In a user namespace that maps only the caller (as root), the
# daemons' users (messagebus, avahi) are that root too, through copies of /etc/passwd and
# /etc/group mounted over them in the namespace: the daemons change to their users' ids, which
# would otherwise not exist there. Exits 77 with a reason when the daemons cannot be started.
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
if [ "$(awk 'END {print NR == 1 && $3 == 1}' /proc/self/uid_map)" = 1 ]; then
  sed -E 's/^(messagebus|avahi):([^:]*):[0-9]+:[0-9]+:/\1:\2:0:0:/' /etc/passwd >/run/zq-passwd
  sed -E 's/^(messagebus|avahi):([^:]*):[0-9]+:/\1:\2:0:/' /etc/group >/run/zq-group
  mount --bind /run/zq-passwd /etc/passwd && mount --bind /run/zq-group /etc/group ||
    skip "cannot give the daemons' users the namespace's root"
fi
mkdir -p /run/dbus
cat >/run/dbus/zq-system-bus.conf <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file=/run/dbus/zq-system-bus.conf --nofork --nopidfile 2>/dev/null &
dbus=$!
i=0
while [ ! -S /run/dbus/system_bus_socket ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ -S /run/dbus/system_bus_socket ] || { kill $dbus; skip "dbus-daemon did not start"; }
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

#!/usr/bin/env bash
# Announces the two services through a real avahi-daemon that is confined to a private network
# namespace with only loopback and to a private D-Bus system bus, then browses for them.
# Usage: avahi_netns.sh PATH_TO_zeroconf_announce. Exit 0 pass, 1 fail, 77 skip.
set -u
announce="${1:?usage: avahi_netns.sh ZEROCONF_ANNOUNCE}"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "ip netns needs root"
for p in ip unshare dbus-daemon dbus-send avahi-daemon avahi-browse avahi-publish-service; do
  command -v "$p" >/dev/null 2>&1 || skip "$p is not installed"
done

tmp="$(mktemp -d /tmp/qt-avahi.XXXXXX)"
ns="qt-avahi-$$-$RANDOM"
bus_pid="" daemon_pid="" helper_pid="" ns_made=""
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/bus"

# Stops only what this script started, by pid, whatever happened before.
cleanup() {
  exec 3>&- 2>/dev/null
  if [ -n "$helper_pid" ]; then
    for _ in $(seq 50); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$helper_pid" 2>/dev/null
    wait "$helper_pid" 2>/dev/null
    # Children the helper could not stop itself.
    if [ -f "$tmp/pids" ]; then
      for pid in $(awk '$1=="pid" {print $2}' "$tmp/pids"); do kill -9 "$pid" 2>/dev/null; done
    fi
  fi
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$daemon_pid" 2>/dev/null
    wait "$daemon_pid" 2>/dev/null
  fi
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid" 2>/dev/null
    wait "$bus_pid" 2>/dev/null
  fi
  [ -n "$ns_made" ] && ip netns delete "$ns" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  for f in avahi.log pids announce.log browse.txt; do
    [ -f "$tmp/$f" ] && { echo "--- $f"; tail -n 30 "$tmp/$f"; }
  done
  exit 1
}

# A private system bus: nothing of the machine's own bus is touched.
cat > "$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$tmp/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --nopidfile > "$tmp/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 50); do [ -S "$tmp/bus" ] && break; sleep 0.1; done
[ -S "$tmp/bus" ] || fail "D-Bus did not start"

ip netns add "$ns" || skip "cannot create a network namespace here"
ns_made=1
ip -n "$ns" link set lo up || fail "no loopback in the namespace"
ip -n "$ns" link set lo multicast on || fail "no multicast on loopback"

cat > "$tmp/avahi.conf" <<CONF
[server]
host-name=qt-avahi-$$
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
# A tmpfs on /run (in this mount namespace only) keeps the daemon's pid file and socket apart
# from any other avahi-daemon on the machine.
ip netns exec "$ns" unshare --mount --propagation private sh -c \
  'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f "$0" --no-drop-root --no-chroot --no-rlimits' \
  "$tmp/avahi.conf" > "$tmp/avahi.log" 2>&1 &
daemon_pid=$!

ready=""
for _ in $(seq 100); do
  if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
       org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "int32 2"; then
    ready=1
    break
  fi
  kill -0 "$daemon_pid" 2>/dev/null || fail "avahi-daemon ended"
  sleep 0.1
done
[ -n "$ready" ] || fail "avahi-daemon did not reach the running state"

host="qt-zc-$$"
printf '%s\n' "$host" > "$tmp/hostname"
port=$((20000 + RANDOM % 20000))
mkfifo "$tmp/ctl"
"$announce" "$port" "$tmp/hostname" < "$tmp/ctl" > "$tmp/pids" 2> "$tmp/announce.log" &
helper_pid=$!
exec 3> "$tmp/ctl"

name="Kodi ($host)"
found_rpc="" found_events=""
for _ in $(seq 40); do
  avahi-browse -r -t -p -k _xbmc-jsonrpc-h._tcp > "$tmp/browse.txt" 2>&1
  avahi-browse -r -t -p -k _xbmc-events._udp >> "$tmp/browse.txt" 2>&1
  # Resolved lines: =;iface;proto;name;type;domain;host;address;port;txt, with the name's
  # special characters written as \DDD (decimal).
  perl -pe 's/\\(\d{3})/chr($1)/ge' "$tmp/browse.txt" > "$tmp/browse.dec"
  found_rpc="$(awk -F';' -v n="$name" -v p="$port" '$1=="=" && $4==n && $5=="_xbmc-jsonrpc-h._tcp" && $9==p' "$tmp/browse.dec")"
  found_events="$(awk -F';' -v n="$name" '$1=="=" && $4==n && $5=="_xbmc-events._udp" && $9=="9777"' "$tmp/browse.dec")"
  [ -n "$found_rpc" ] && [ -n "$found_events" ] && break
  sleep 0.25
done
[ -n "$found_rpc" ] || fail "no _xbmc-jsonrpc-h._tcp '$name' on port $port"
[ -n "$found_events" ] || fail "no _xbmc-events._udp '$name' on port 9777"
grep -qF "Published Zeroconf services for Yatse discovery: '$name'" "$tmp/pids" ||
  fail "announcement line missing"
echo "PASS: both services found as '$name' (ports $port and 9777)"

# The helper ends as the program does: the announcement goes with it.
exec 3>&-
for _ in $(seq 50); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
wait "$helper_pid" || fail "the helper did not end cleanly"
helper_pid=""
for pid in $(awk '$1=="pid" {print $2}' "$tmp/pids"); do
  [ -d "/proc/$pid" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null &&
    fail "avahi-publish-service $pid still runs"
done
gone=""
for _ in $(seq 40); do
  avahi-browse -r -t -p -k _xbmc-jsonrpc-h._tcp > "$tmp/browse.txt" 2>&1
  avahi-browse -r -t -p -k _xbmc-events._udp >> "$tmp/browse.txt" 2>&1
  perl -pe 's/\\(\d{3})/chr($1)/ge' "$tmp/browse.txt" > "$tmp/browse.dec"
  if ! awk -F';' -v n="$name" '$1=="=" && $4==n {found=1} END {exit !found}' "$tmp/browse.dec"; then
    gone=1
    break
  fi
  sleep 0.25
done
[ -n "$gone" ] || fail "'$name' is still announced after the end"
echo "PASS: '$name' withdrawn once the announcing program ended"
exit 0

#!/usr/bin/env bash
# Starts a one-node Slurm cluster on this machine for the scheduler tests
# and benchmarks: munged, slurmctld and slurmd, on localhost only, as root,
# without systemd, all state (keys, sockets, spool, logs, pid files) in one
# directory. Waits until the node is idle, then prints the line that points
# Slurm's commands at the cluster:
#   export SLURM_CONF=<state>/slurm.conf
# Stop it with tools/slurm-stop.sh (the same state directory).
#   PEAKGAMMA_SLURM_DIR    state directory (default /tmp/peakgamma-slurm)
#   PEAKGAMMA_SLURM_CPUS   cores of the node (default: this machine's)
#   PEAKGAMMA_SLURM_PORT   controller port; the node daemon's is the next (default: the
#                          first free pair from 6817 on)
# Needs Debian's slurm-wlm and munge (tools/install-slurm.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
state="${PEAKGAMMA_SLURM_DIR:-/tmp/peakgamma-slurm}"
cpus="${PEAKGAMMA_SLURM_CPUS:-$(nproc)}"
port="${PEAKGAMMA_SLURM_PORT:-}"
host="$(hostname -s)"

for prog in munged slurmctld slurmd sinfo; do
  command -v "$prog" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$prog" >/dev/null 2>&1 || {
    echo "slurm-start: $prog is not installed (Debian: apt-get install slurm-wlm munge)" >&2
    exit 1
  }
done
if [ "$(id -u)" != 0 ]; then
  echo "slurm-start: the test cluster runs its daemons as root; run this as root" >&2
  exit 1
fi

# A process id from a pid file, if that process is alive and is `name`.
alive_pid() {
  local file="$1" name="$2" pid
  [ -s "$file" ] || return 1
  pid="$(cat "$file")"
  [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = "$name" ] && echo "$pid"
}
if alive_pid "$state/slurmctld.pid" slurmctld >/dev/null; then
  echo "slurm-start: a cluster of $state is running already; stop it with tools/slurm-stop.sh" >&2
  exit 1
fi

# Whether something listens on a port of this machine.
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [ -z "$port" ]; then
  port=6817
  while port_taken "$port" || port_taken "$((port + 1))"; do
    port=$((port + 2))
    [ "$port" -gt 6917 ] && { echo "slurm-start: no free ports from 6817 to 6918" >&2; exit 1; }
  done
fi

rm -rf "$state"
mkdir -p "$state/munge" "$state/ctld" "$state/d"
chmod 700 "$state/munge"

# munge: a key of this cluster's own, its socket in the state directory.
dd if=/dev/urandom of="$state/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$state/munge/munge.key"
munged --force --socket="$state/munge/munge.socket" --key-file="$state/munge/munge.key" \
  --pid-file="$state/munge/munged.pid" --log-file="$state/munge/munged.log" \
  --seed-file="$state/munge/munged.seed"

memory=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
sed -e "s|@HOST@|$host|g" -e "s|@CPUS@|$cpus|g" -e "s|@MEMORY@|$memory|g" \
    -e "s|@STATE@|$state|g" -e "s|@CTLD_PORT@|$port|g" -e "s|@D_PORT@|$((port + 1))|g" \
    "$here/slurm/slurm.conf.in" > "$state/slurm.conf"
export SLURM_CONF="$state/slurm.conf"

show_logs() {
  for f in "$state/munge/munged.log" "$state/slurmctld.log" "$state/slurmd.log"; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done >&2
}

# Both daemons fork into the background and write their pid files.
if ! slurmctld -i; then echo "slurm-start: slurmctld did not start" >&2; show_logs; exit 1; fi
if ! slurmd; then echo "slurm-start: slurmd did not start" >&2; show_logs; exit 1; fi

# The node reports to the controller within seconds; a minute is plenty.
for _ in $(seq 1 120); do
  node_state="$(sinfo -h -n "$host" -o %t 2>/dev/null || true)"
  if [ "$node_state" = idle ]; then
    echo "slurm-start: node $host idle with $cpus cores ($state)" >&2
    echo "export SLURM_CONF=$SLURM_CONF"
    exit 0
  fi
  sleep 0.5
done
echo "slurm-start: node $host did not become idle within 60 s (state: ${node_state:-none})" >&2
show_logs
exit 1

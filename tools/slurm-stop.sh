#!/usr/bin/env bash
# Stops the one-node cluster that tools/slurm-start.sh started: cancels its
# jobs, then ends slurmd, slurmctld and munged by the process ids in their
# pid files (each checked to be that program), and waits until they are gone.
#   PEAKGAMMA_SLURM_DIR   state directory (default /tmp/peakgamma-slurm)
set -uo pipefail
state="${PEAKGAMMA_SLURM_DIR:-/tmp/peakgamma-slurm}"
export SLURM_CONF="$state/slurm.conf"
PATH="$PATH:/usr/sbin:/sbin"

alive_pid() {
  local file="$1" name="$2" pid
  [ -s "$file" ] || return 1
  pid="$(cat "$file")"
  [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = "$name" ] && echo "$pid"
}

# Jobs first, while the controller can still cancel them.
if alive_pid "$state/slurmctld.pid" slurmctld >/dev/null && [ -f "$SLURM_CONF" ]; then
  scancel --full --partition=local 2>/dev/null || true
  for _ in $(seq 1 40); do
    [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
    sleep 0.5
  done
fi

stop_one() {
  local file="$1" name="$2" pid
  pid="$(alive_pid "$file" "$name")" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 40); do
    [ -d "/proc/$pid" ] || { echo "slurm-stop: $name ($pid) stopped" >&2; return 0; }
    sleep 0.25
  done
  kill -KILL "$pid" 2>/dev/null || true
  echo "slurm-stop: $name ($pid) killed after 10 s" >&2
}
stop_one "$state/slurmd.pid" slurmd
stop_one "$state/slurmctld.pid" slurmctld
stop_one "$state/munge/munged.pid" munged
exit 0

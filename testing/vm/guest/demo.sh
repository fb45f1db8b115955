#!/bin/bash
# The demo inside the systemd VM, for a host without cgroup v2: the sample service capped
# to one CPU through the tool, run as the ordinary account, then released again.
set -u
# shellcheck source=scripts/lib/account.sh
. /opt/orvane/account.sh

tool=/opt/orvane/cgroup2orvane
unit=orvane-sample.service
port=8080
pid_file=/run/orvane-sample/instance.pid

# Shows a command as the operator types it, then runs it as the ordinary account.
as_operator() {
  local status=0
  echo "\$ $*"
  (cd / && as_account "$tool" "${@:2}") || status=$?
  echo "exit status $status"
}
show() {
  echo "\$ $*"
  "$@" 2>&1
}

# The CPUs the whole service used over about 3 seconds, from its cgroup's cpu.stat.
cpu_use() {
  local u0 u1 t0 t1
  u0=$(sed -n 's/^usage_usec //p' "$cg/cpu.stat") && t0=$(date +%s%N)
  sleep 3
  u1=$(sed -n 's/^usage_usec //p' "$cg/cpu.stat") && t1=$(date +%s%N)
  awk -v u=$((u1 - u0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.2f", u * 1000 / t }'
}

echo "This VM runs Debian's kernel with only the unified (v2) cgroup hierarchy, systemd as"
echo "process 1, $(nproc) CPUs, and the account $ORVANE_ACCOUNT with the project's sudoers drop-in."
systemctl start "$unit"
for _ in $(seq 500); do [ -s "$pid_file" ] && break; sleep 0.01; done
main=$(systemctl show -p MainPID --value "$unit")
cg=/sys/fs/cgroup$(sed -n 's/^0:://p' "/proc/$main/cgroup")
echo "The sample service $unit: main pid $main, workers $(cat "/proc/$main/task/$main/children"), cgroup $cg"
echo "Measuring for 3 seconds before: the service used $(cpu_use) CPUs"
echo
as_operator cgroup2orvane -action add -port $port -pidFile $pid_file -cpu_nums 1 -control_mode quota
show cat "/run/systemd/system/$unit.d/orvane-$port.conf"
show cat "$cg/cpu.max" "$cg/cpu.weight"
show systemctl status --no-pager "$unit" | sed -n '1,6p'
echo "Measuring for 3 seconds with the cap: the service used $(cpu_use) CPUs"
show grep throttled "$cg/cpu.stat"
echo
as_operator cgroup2orvane -action delete -port $port -resource_type cpu
show ls "/run/systemd/system/$unit.d"
echo "Measuring for 3 seconds after delete: the service used $(cpu_use) CPUs"
systemctl stop "$unit"

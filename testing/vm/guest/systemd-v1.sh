#!/bin/bash
# Checks of the tool in the systemd VM booted with the v1 CPU controller (hybrid or legacy layout):
# the cap that "add" reports must hold through what systemd does to the service afterwards.
set -u
# shellcheck source=testing/assert.sh
. /opt/orvane/assert.sh
# shellcheck source=testing/vm/guest/service_lib.sh
. /opt/orvane/service_lib.sh
# shellcheck source=testing/vm/guest/status_lib.sh
. /opt/orvane/status_lib.sh
# shellcheck source=scripts/lib/instance.sh
. /opt/orvane/instance.sh

# Hybrid: systemd's own hierarchy is cgroup2 at /sys/fs/cgroup/unified; legacy: v1 only.
layout=legacy
[ -d /sys/fs/cgroup/unified ] && layout=hybrid
group=/sys/fs/cgroup/cpu/orvane_$port
hz=$(getconf CLK_TCK)

# Where the v1 CPU controller is mounted (cpu,cpuacct on Debian).
cpu_mount=$(findmnt -n -t cgroup -o TARGET,OPTIONS | awk '$2 ~ /(^|,)cpu(,|$)/ { print $1; exit }')
unit_cpu=$cpu_mount/system.slice/$unit

# The hundredths of a CPU the sample service's processes use over 3 s.
cpu_use() {
  local pids before after t0 t1
  read -r -a pids <<<"$(sample_pids)"
  before=$(cpu_ticks "${pids[@]}") && t0=$(date +%s%N)
  sleep 3
  after=$(cpu_ticks "${pids[@]}") && t1=$(date +%s%N)
  echo $(((after - before) * 100 * 1000000000 / (hz * (t1 - t0))))
}

# The cgroup of process $1 in the CPU hierarchy.
cpu_group_of() { awk -F: '$2 ~ /(^|,)cpu(,|$)/ { print $3 }' "/proc/$1/cgroup"; }

# Measures after event $1 and says where the processes were; about one CPU must be used.
expect_capped() {
  local used where
  used=$(cpu_use)
  where=$(cpu_group_of "$(systemctl show -p MainPID --value "$unit")")
  info "table: $layout | $1 | $((used / 100)).$(printf '%02d' $((used % 100))) CPUs | in $where"
  expect "$layout $1: about one CPU used" "$used hundredths of a CPU, in $where" \
    test "$used" -ge 70 -a "$used" -le 130
}

check_first_add() {
  local want pid
  act quota
  expect_eq "$layout add status" "$status" 0
  expect_eq "$layout add output" "$out$err" ""
  printf -v want 'port=%s\nCPUQuota=100%%\nCPUShares=%s\n' "$port" "$shares"
  slurp "$mark" got
  expect_eq "$layout add mark bytes" "$got" "$want"
  expect_eq "$layout add mark written by root, readable by all" "$(stat -c '%U %a' "$mark")" "root 644"
  info "add ran: $(shown "$steps")"
  expect_eq "$layout add reloads nothing" "$(grep -c daemon-reload <<<"$steps")" 0
  expect "$layout add sets the properties at run time" "steps: $(shown "$steps")" \
    grep -qE "systemctl set-property --runtime $unit CPUQuota=100% CPUShares=$shares\$" <<<"$steps"
  expect_eq "$layout add unit quota" "$(cat "$unit_cpu/cpu.cfs_quota_us" 2>&1)" 100000
  expect_eq "$layout add unit shares" "$(cat "$unit_cpu/cpu.shares" 2>&1)" "$shares"
  expect_eq "$layout add group shares" "$(cat "$group/cpu.shares" 2>&1)" "$shares"
  expect_eq "$layout add group quota" "$(cat "$group/cpu.cfs_quota_us" 2>&1)" 100000
  for pid in $(sample_pids); do
    expect_eq "$layout add puts $pid in the group" "$(cpu_group_of "$pid")" "/orvane_$port"
  done
  expect_capped "after add"
}

# use_instance N: the checks that follow work on sample instance N, orvane-sample@N.service, for
# port 8080+N, so that each event meets a service that nothing happened to before.
use_instance() {
  unit=orvane-sample@$1.service
  port=$((8080 + $1))
  pid_file=/run/orvane-sample-$1/instance.pid
  dropdir=/run/systemd/system/$unit.d
  mark=/run/cgroup2orvane/$unit
  control=/run/systemd/system.control/$unit.d
  group=/sys/fs/cgroup/cpu/orvane_$port
}

# event N NAME COMMAND...: a fresh instance N is added, then COMMAND runs; the cap must hold.
event() {
  local n=$1 name=$2
  shift 2
  use_instance "$n"
  start_sample
  act quota
  expect_eq "$layout add before $name status" "$status" 0
  "$@"
  expect_capped "$name"
  act delete
  expect_eq "$layout delete after $name status" "$status" 0
  systemctl stop "$unit"
}

# shellcheck disable=SC2317 # called through event
restart_sample() {
  systemctl restart "$unit"
  wait_for test -s "$pid_file"
  sleep 1
}

check_events() {
  event 1 "set-property on the unit" systemctl set-property --runtime "orvane-sample@1.service" CPUAccounting=yes
  event 2 "daemon-reexec" systemctl daemon-reexec
  systemd-run --quiet --unit=orvane-other sleep 600
  event 3 "set-property on another unit in its slice" \
    systemctl set-property --runtime orvane-other.service CPUAccounting=yes
  event 4 "start of a unit with CPUQuota=" systemd-run --quiet --unit=orvane-quota -p CPUQuota=50% sleep 600
  event 5 "restart of the instance" restart_sample
  systemctl stop orvane-other.service orvane-quota.service
}

check_delete() {
  act delete
  expect_eq "$layout delete status" "$status" 0
  expect_eq "$layout delete output" "$out$err" ""
  info "delete ran: $(shown "$steps")"
  expect "$layout delete removes the group" "$group is still there" test ! -e "$group"
  expect_eq "$layout delete leaves nothing of the tool's" "$(tool_files_left)" ""
  local used
  used=$(cpu_use)
  info "table: $layout | after delete | $((used / 100)).$(printf '%02d' $((used % 100))) CPUs | in $(cpu_group_of "$(systemctl show -p MainPID --value "$unit")")"
  # Judged against what the same workers took before the add, in this VM: an
  # emulated VM beside others gets less than its two CPUs, the same before and
  # after; free is then still well above the one CPU of the cap.
  expect "$layout after delete the workers run free" \
    "$used hundredths of a CPU, $free_use before the add" \
    test "$used" -ge 120 -a $((used * 4)) -ge $((free_use * 3))
}

# A unit with a quota of its own (a drop-in of its owner's): share mode caps its shares and
# leaves that quota in force, and so does share mode after quota mode.
check_share_keeps_the_units_quota() {
  local want own_cpu own=/etc/systemd/system/orvane-sample@6.service.d
  use_instance 6
  mkdir -p "$own" && printf '[Service]\nCPUQuota=50%%\n' >"$own/own.conf"
  systemctl daemon-reload
  start_sample
  own_cpu=$cpu_mount$(systemctl show -p ControlGroup --value "$unit")
  act quota
  expect_eq "$layout quota mode on a unit with its own quota" "$(cat "$own_cpu/cpu.cfs_quota_us" 2>&1)" 100000
  act share
  expect_eq "$layout share mode on a unit with its own quota: status" "$status" 0
  expect_eq "$layout share mode on a unit with its own quota: output" "$out$err" ""
  printf -v want 'port=%s\nCPUShares=%s\n' "$port" "$shares"
  slurp "$mark" got
  expect_eq "$layout share mode mark bytes" "$got" "$want"
  expect_eq "$layout share mode brings back the unit's quota" "$(cat "$own_cpu/cpu.cfs_quota_us" 2>&1)" 50000
  expect_eq "$layout share mode group quota" "$(cat "$group/cpu.cfs_quota_us" 2>&1)" -1
  act delete
  expect_eq "$layout delete after share mode status" "$status" 0
  expect_eq "$layout delete keeps the unit's quota" "$(cat "$own_cpu/cpu.cfs_quota_us" 2>&1)" 50000
  expect_eq "$layout delete after share mode leaves nothing of the tool's" "$(tool_files_left)" ""
  systemctl stop "$unit"
  rm -r "$own" && systemctl daemon-reload
}

# Whether the steps of the run hold the line that sets the unit's burst to 0.
# shellcheck disable=SC2317 # called through expect
burst_reset_ran() {
  grep -F "/$unit/cpu.cfs_burst_us\"" <<<"$steps" | grep -qF 'echo "0" > "/sys/fs/cgroup/cpu/'
}

# A burst goes into the service's cgroup and into the tool's group; a restart drops the
# service's, which status then shows; delete sets it back to 0.
check_burst() {
  local want unit_cg
  use_instance 8
  start_sample
  unit_cg=$cpu_mount$(systemctl show -p ControlGroup --value "$unit")
  run_tool -action add -port $port -pidFile "$pid_file" -cpu_nums 1 -control_mode quota -cpu_burst 1
  expect_eq "$layout add with a burst" "$status $out$err" "0 "
  printf -v want 'port=%s\nCPUQuota=100%%\nCPUShares=%s\nburst_us=100000\n' "$port" "$shares"
  slurp "$mark" got
  expect_eq "$layout burst mark bytes" "$got" "$want"
  expect_eq "$layout burst of the service" "$(cat "$unit_cg/cpu.cfs_burst_us" 2>&1)" 100000
  expect_eq "$layout burst of the group" "$(cat "$group/cpu.cfs_burst_us" 2>&1)" 100000
  systemctl restart "$unit"
  wait_for test "$(cat "$pid_file" 2>/dev/null)" = "$(systemctl show -p MainPID --value "$unit")"
  expect_eq "$layout burst gone with the restart" "$(cat "$unit_cg/cpu.cfs_burst_us" 2>&1)" 0
  run_status --port "$port" --check
  show_table "$layout burst after a restart"
  expect_eq "$layout burst status: differs after a restart" "$status $(state_of_port)" "1 differs"
  run_tool -action add -port $port -pidFile "$pid_file" -cpu_nums 1 -control_mode quota -cpu_burst 1
  expect_eq "$layout burst back" "$(cat "$unit_cg/cpu.cfs_burst_us" 2>&1)" 100000
  act delete
  expect_eq "$layout delete of a burst" "$status $out$err" "0 "
  # Once its CPU properties are gone, systemd may remove the unit's cgroup in the CPU controller,
  # the burst with it.
  expect_eq "$layout burst set back to 0" "$(cat "$unit_cg/cpu.cfs_burst_us" 2>/dev/null || echo 0)" 0
  expect "$layout delete set the burst back to 0 first" "steps: $(shown "$steps")" burst_reset_ran
  expect_eq "$layout delete of a burst leaves nothing of the tool's" "$(tool_files_left)" ""
  systemctl stop "$unit"
}

out='' err='' steps='' got=''
shares=$((950 / $(nproc)))
info "$layout: $(nproc) CPUs, shares $shares, cpu controller at $cpu_mount, $(systemctl --version | head -1)"
expect_drop_in_for "$layout" v1-systemd
start_sample
used=$(cpu_use)
free_use=$used
info "table: $layout | before add | $((used / 100)).$(printf '%02d' $((used % 100))) CPUs | in $(cpu_group_of "$main")"
check_first_add
check_delete
systemctl stop "$unit"
check_events
check_share_keeps_the_units_quota
check_burst
use_instance 7
check_status "$layout"
finish

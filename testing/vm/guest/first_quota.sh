#!/bin/bash
# The short check of run.sh --repeat: every CPU busy, then the first CFS quota of this boot, which
# makes the kernel patch its own scheduler code while the CPUs run it, then a few CFS periods
# under that quota. What it tests is the boot itself: that the VM comes through it.
set -u
# shellcheck source=testing/assert.sh
. /opt/orvane/assert.sh
ORVANE_SAMPLE=/opt/orvane/sample_instance.sh
# shellcheck source=scripts/lib/instance.sh
. /opt/orvane/instance.sh

work=/run/orvane-first-quota
busy=$(nproc)

# The v1 cpu hierarchy's mount point, or nothing when the cpu controller is cgroup2's (busybox
# has no findmnt).
v1_cpu_mount() { awk '$3 == "cgroup" && $4 ~ /(^|,)cpu(,|$)/ { print $2; exit }' /proc/mounts; }

# Under systemd, the quota comes from systemd, as the tool's drop-in makes it come: the running
# sample service (a burning worker per CPU) given CPUQuota=, read back from the unit's group.
systemd_quota() {
  local unit=orvane-sample.service cpu_mount
  systemctl start "$unit"
  wait_for test -s /run/orvane-sample/instance.pid || { fail "first quota: sample service" "did not start" && return; }
  sleep 1
  systemctl set-property --runtime "$unit" CPUQuota=100%
  cpu_mount=$(v1_cpu_mount)
  if [ -n "$cpu_mount" ]; then
    expect_eq "first quota: unit quota" "$(cat "$cpu_mount/system.slice/$unit/cpu.cfs_quota_us" 2>&1)" 100000
  else
    expect_eq "first quota: unit quota" "$(cat "/sys/fs/cgroup/system.slice/$unit/cpu.max" 2>&1)" "100000 100000"
  fi
}

# Without systemd, a group of its own under the layout's cpu controller, the busy processes moved
# into it before its quota is written.
own_group_quota() {
  local cpu_mount group pid
  start_instance "$work" "$busy" burn || { fail "first quota: busy instance" "did not start" && return; }
  sleep 1
  cpu_mount=$(v1_cpu_mount)
  if [ -n "$cpu_mount" ]; then
    group=$cpu_mount/orvane_first_quota
    mkdir "$group"
    for pid in $instance_pid $(cat "$work/kids"); do echo "$pid" >"$group/cgroup.procs"; done
    echo 100000 >"$group/cpu.cfs_quota_us"
    expect_eq "first quota: group quota" "$(cat "$group/cpu.cfs_quota_us" 2>&1)" 100000
  else
    group=/sys/fs/cgroup/orvane_first_quota
    echo +cpu >/sys/fs/cgroup/cgroup.subtree_control
    mkdir "$group"
    for pid in $instance_pid $(cat "$work/kids"); do echo "$pid" >"$group/cgroup.procs"; done
    echo "100000 100000" >"$group/cpu.max"
    expect_eq "first quota: group quota" "$(cat "$group/cpu.max" 2>&1)" "100000 100000"
  fi
}

mkdir -p "$work"
info "kernel $(uname -r), $busy CPUs busy"
if [ -d /run/systemd/system ]; then systemd_quota; else own_group_quota; fi
# The quota's timers and the throttling they start run for a few periods before power-off.
sleep 2
finish

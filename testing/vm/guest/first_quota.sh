#!/bin/bash
# The short check of run.sh --repeat: every CPU busy, then the first CFS quota of this boot, which
# makes the kernel patch its own scheduler code while the CPUs run it (the key that the first
# quota turns on), then the quota lifted and set again, each time turning the key off and on, so
# that one boot goes through that patching many times. What it tests is the boot itself: that
# the VM comes through it.
set -u
# shellcheck source=testing/assert.sh
. /opt/orvane/assert.sh
ORVANE_SAMPLE=/opt/orvane/sample_instance.sh
# shellcheck source=scripts/lib/instance.sh
. /opt/orvane/instance.sh

work=/run/orvane-first-quota
busy=$(nproc)
flips=20 # times the quota is lifted and set again
quota_file= # the file that holds the quota, set by systemd_quota or own_group_quota

# The v1 cpu hierarchy's mount point, or nothing when the cpu controller is cgroup2's (busybox
# has no findmnt).
v1_cpu_mount() { awk '$3 == "cgroup" && $4 ~ /(^|,)cpu(,|$)/ { print $2; exit }' /proc/mounts; }

# Under systemd, the quota comes from systemd, as the tool's cap makes it come: the running
# sample service (a burning worker per CPU) given CPUQuota=, read back from the unit's group.
systemd_quota() {
  local unit=orvane-sample.service cpu_mount
  systemctl start "$unit"
  wait_for test -s /run/orvane-sample/instance.pid || { fail "first quota: sample service" "did not start" && return; }
  sleep 1
  systemctl set-property --runtime "$unit" CPUQuota=100%
  cpu_mount=$(v1_cpu_mount)
  if [ -n "$cpu_mount" ]; then
    quota_file=$cpu_mount/system.slice/$unit/cpu.cfs_quota_us
  else
    quota_file=/sys/fs/cgroup/system.slice/$unit/cpu.max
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
    quota_file=$group/cpu.cfs_quota_us
    echo 100000 >"$quota_file"
  else
    group=/sys/fs/cgroup/orvane_first_quota
    echo +cpu >/sys/fs/cgroup/cgroup.subtree_control
    mkdir "$group"
    for pid in $instance_pid $(cat "$work/kids"); do echo "$pid" >"$group/cgroup.procs"; done
    quota_file=$group/cpu.max
    echo "100000 100000" >"$quota_file"
  fi
}

# The quota's file holds a quota of one CPU ("$1": after what).
expect_quota() {
  local want=100000
  [[ $quota_file == */cpu.max ]] && want="100000 100000"
  expect_eq "first quota: quota $1" "$(cat "$quota_file" 2>&1)" "$want"
}

# Lifts the quota and sets it again, $flips times, a few scheduler ticks apart.
flip_quota() {
  local lifted=-1 set=100000 _
  [[ $quota_file == */cpu.max ]] && lifted="max 100000" set="100000 100000"
  for _ in $(seq "$flips"); do
    echo "$lifted" >"$quota_file"
    sleep 0.05
    echo "$set" >"$quota_file"
    sleep 0.05
  done
}

mkdir -p "$work"
info "kernel $(uname -r), $busy CPUs busy"
if [ -d /run/systemd/system ]; then systemd_quota; else own_group_quota; fi
[ -n "$quota_file" ] || finish
expect_quota "written"
flip_quota
expect_quota "set again $flips times"
# The quota's timers and the throttling they start run for a few periods before power-off.
sleep 1
finish

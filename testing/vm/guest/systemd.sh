#!/bin/bash
# Checks of the tool in the systemd VM: run as root by the one-shot unit, the tool as the ordinary account through the real sudo.
set -u
# shellcheck source=testing/assert.sh
. /opt/orvane/assert.sh
# shellcheck source=testing/vm/guest/service_lib.sh
. /opt/orvane/service_lib.sh
# shellcheck source=testing/vm/guest/status_lib.sh
. /opt/orvane/status_lib.sh

# A file of the unit's cgroup, or "missing" when the controller is off for it.
cg_file() { cat "$cg/$1" 2>/dev/null || echo missing; }

unified_sample() {
  start_sample
  cg=/sys/fs/cgroup$(sed -n 's/^0:://p' "/proc/$main/cgroup")
  info "sample: main pid $main, workers $(cat "/proc/$main/task/$main/children"), cgroup $cg"
}

# What every successful run leaves: status 0, no output, the drop-in ("absent" or its exact
# bytes), cpu.max ("lifted": no quota, or its exact text) and the weight when capped.
expect_state() {
  local name=$1 dropin=$2 max=$3 got
  expect_eq "$name status" "$status" 0
  expect_eq "$name output" "$out$err" ""
  if [ "$dropin" = absent ]; then
    expect "$name drop-in removed" "$conf or $dropdir is still there" test ! -e "$conf" -a ! -e "$dropdir"
  else
    slurp "$conf" got
    expect_eq "$name drop-in bytes" "$got" "$dropin"
  fi
  got=$(cg_file cpu.max)
  if [ "$max" = lifted ]; then
    expect "$name quota lifted" "cpu.max is $(shown "$got")" test "$got" = "max 100000" -o "$got" = missing
  else
    expect_eq "$name cpu.max" "$got" "$max"
    expect_eq "$name cpu.weight" "$(cg_file cpu.weight)" "$weight"
  fi
  expect_eq "$name main pid unchanged" "$(systemctl show -p MainPID --value "$unit")" "$main"
}

# shellcheck disable=SC2317 # called through expect
readable_by_account() { as_account cat "$1" >/dev/null; }

usage_usec() { sed -n 's/^usage_usec //p' "$cg/cpu.stat"; }

# About one CPU over 3 s for the whole unit, and throttling seen in its cpu.stat.
expect_one_cpu() {
  local u0 u1 t0 t1 used
  u0=$(usage_usec) && t0=$(date +%s%N)
  sleep 3
  u1=$(usage_usec) && t1=$(date +%s%N)
  used=$(((u1 - u0) * 100000 / (t1 - t0)))
  expect "$1 about one CPU used" "$used hundredths of a CPU" test "$used" -ge 70 -a "$used" -le 130
  expect "$1 throttled" "cpu.stat: $(shown "$(cat "$cg/cpu.stat")")" \
    test "$(sed -n 's/^nr_throttled //p' "$cg/cpu.stat" | grep . || echo 0)" -gt 0
}

check_add_quota() {
  act quota
  local want workers
  printf -v want '[Service]\nCPUQuota=100%%\nCPUWeight=%s\n' "$weight"
  expect_state "systemd add quota" "$want" "100000 100000"
  expect "systemd add quota creates the drop-in folder" "steps: $(shown "$steps")" \
    grep -qE "mkdir $dropdir/?\$" <<<"$steps"
  expect "systemd add quota listed by systemctl status" "no orvane-$port.conf in its Drop-In lines" \
    grep -q "orvane-$port.conf" <<<"$(SYSTEMD_COLORS=0 systemctl status --no-pager --full "$unit")"
  read -r -a workers <"/proc/$main/task/$main/children"
  expect_eq "systemd add quota processes stay in the unit" "$(sort -n "$cg/cgroup.procs" | tr '\n' ' ')" \
    "$(printf '%s\n' "$main" "${workers[@]}" | sort -n | tr '\n' ' ')"
  expect_one_cpu "systemd add quota"
}

# A process in a session-like scope: refused, nothing written, nothing run through sudo.
check_session_scope() {
  local before scope pid
  mkdir -m 755 /run/orvane-session
  printf 'sleep 600 &\necho $$ >instance.pid\nwait\n' >/run/orvane-session/instance.sh
  (cd /run/orvane-session && exec systemd-run --quiet --scope --slice=user-1000.slice --unit=session-9 \
    -- /bin/bash -c '/bin/bash instance.sh; exit 0') &
  scope=$!
  wait_for test -s /run/orvane-session/instance.pid || { fail "systemd session scope" "did not start" && return; }
  pid=$(cat /run/orvane-session/instance.pid)
  info "session scope: pid $pid in $(cat "/proc/$pid/cgroup")"
  before=$(find /run/systemd/system | sort)
  run_tool -action add -port $port -pidFile /run/orvane-session/instance.pid -cpu_nums 1 -control_mode quota
  expect_eq "systemd session scope refused status" "$status" 1
  expect_one_line "systemd session scope refused message" "$err" "cgroup v2 host:"
  info "refusal: ${err%$'\n'}"
  expect_eq "systemd session scope refused stdout" "$out" ""
  expect_eq "systemd session scope nothing run" "$steps" ""
  expect_eq "systemd session scope nothing written" "$(find /run/systemd/system | sort)" "$before"
  systemctl stop session-9.scope
  wait "$scope" 2>/dev/null
}

out='' err='' steps=''
cpus=$(nproc)
shares=$((950 / cpus))
weight=$((shares * 100 / 1024))
[ "$weight" -ge 1 ] || weight=1
[ "$weight" -le 10000 ] || weight=10000
info "$cpus CPUs, weight $weight, $(systemctl --version | head -1)"
expect "systemd account may reload through sudo" "sudo -l refuses the reload" \
  as_account sudo -n -l systemctl daemon-reload
expect "systemd account may not run a shell of its own through sudo" "sudo -l allows bash -c id" \
  test "$(as_account sudo -n -l bash -c id 2>/dev/null)" = ""
unified_sample
expect "systemd cgroup readable by the account" "cannot read $cg/cpu.stat" readable_by_account "$cg/cpu.stat"
check_add_quota
act share
printf -v share_dropin '[Service]\nCPUWeight=%s\n' "$weight"
expect_state "systemd add share" "$share_dropin" "max 100000"
expect_eq "systemd add share no mkdir when the folder is there" "$(grep -c mkdir <<<"$steps")" 0
act delete
expect_state "systemd delete" absent lifted
act delete
expect_state "systemd delete again" absent lifted
expect_eq "systemd delete again nothing run" "$steps" ""
check_session_scope
systemctl stop "$unit"
check_status "unified"
finish

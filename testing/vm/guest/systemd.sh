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

# What every successful run leaves: status 0, no output, the mark ("absent": no mark and nothing
# of the tool's under /run/systemd; or its exact bytes), cpu.max and cpu.weight.
expect_state() {
  local name=$1 want_mark=$2 max=$3 want_weight=$4 got
  expect_eq "$name status" "$status" 0
  expect_eq "$name output" "$out$err" ""
  if [ "$want_mark" = absent ]; then
    expect_eq "$name nothing of the tool's left" "$(tool_files_left)" ""
  else
    slurp "$mark" got
    expect_eq "$name mark bytes" "$got" "$want_mark"
    expect_eq "$name mark written by root, readable by all" "$(stat -c '%U %a' "$mark")" "root 644"
    # The account can neither replace nor remove it: only root writes in the folder.
    expect "$name account cannot replace the mark" "a file of the account's took its place" \
      test "$(as_account sh -c "echo port=1 >$mark.x && mv -f $mark.x $mark && echo moved" 2>/dev/null)" = ""
    expect "$name account cannot remove the mark" "the mark is gone" \
      test "$(as_account sh -c "rm -f $mark && echo removed" 2>/dev/null)" = ""
  fi
  expect_eq "$name cpu.max" "$(cg_file cpu.max)" "$max"
  expect_eq "$name cpu.weight" "$(cg_file cpu.weight)" "$want_weight"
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

# The unit's own file sets a quota and a weight of its own, which "delete" must bring back.
own_quota=50
own_weight=77
give_the_unit_values_of_its_own() {
  printf 'CPUQuota=%s%%\nCPUWeight=%s\n' "$own_quota" "$own_weight" >>"/etc/systemd/system/$unit"
  systemctl daemon-reload
}

check_add_quota() {
  local want workers file=/etc/systemd/system/$unit
  # An edit of the unit that its owner has not reloaded yet: "add" must not apply it.
  printf '# an edit not yet reloaded\n' >>"$file"
  act quota
  printf -v want 'port=%s\nCPUQuota=100%%\nCPUWeight=%s\n' "$port" "$weight"
  expect_state "systemd add quota" "$want" "100000 100000" "$weight"
  info "add ran: $(shown "$steps")"
  expect_eq "systemd add quota reloads nothing" "$(grep -c daemon-reload <<<"$steps")" 0
  expect "systemd add quota sets the properties at run time" "steps: $(shown "$steps")" \
    grep -qE "systemctl set-property --runtime $unit CPUQuota=100% CPUWeight=$weight\$" <<<"$steps"
  expect_eq "systemd add quota leaves others' edit pending" \
    "$(systemctl show -p NeedDaemonReload --value "$unit")" yes
  read -r -a workers <"/proc/$main/task/$main/children"
  expect_eq "systemd add quota processes stay in the unit" "$(sort -n "$cg/cgroup.procs" | tr '\n' ' ')" \
    "$(printf '%s\n' "$main" "${workers[@]}" | sort -n | tr '\n' ' ')"
  expect_one_cpu "systemd add quota"
  # Someone else's reload, once the owner has put the file back: the cap holds.
  sed -i '$d' "$file"
  systemctl daemon-reload
  expect_eq "systemd cap after another's reload: cpu.max" "$(cg_file cpu.max)" "100000 100000"
  expect_eq "systemd cap after another's reload: cpu.weight" "$(cg_file cpu.weight)" "$weight"
  expect_one_cpu "systemd cap after another's reload"
  # A restart of the service: the cap holds.
  systemctl stop "$unit"
  unified_sample
  expect_eq "systemd cap after a restart: cpu.max" "$(cg_file cpu.max)" "100000 100000"
  expect_eq "systemd cap after a restart: cpu.weight" "$(cg_file cpu.weight)" "$weight"
  expect_one_cpu "systemd cap after a restart"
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

# systemd took CPUQuotaPeriodSec= in 242: a systemctl that tells of 241, first in sudo's folders,
# gets a period refused before any line.
check_period_of_an_old_systemd() {
  local before
  if [ -e /usr/sbin/systemctl ]; then
    fail "systemd 241 period" "/usr/sbin/systemctl is there already"
    return
  fi
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '#!/bin/sh\n[ "$1" = --version ] && echo "systemd 241" && exit 0\nexec /usr/bin/systemctl "$@"\n' \
    >/usr/sbin/systemctl
  chmod 755 /usr/sbin/systemctl
  before=$(find /run/systemd/system /run/cgroup2orvane | sort)
  run_tool -action add -port $port -pidFile $pid_file -cpu_nums 1 -control_mode quota -cpu_period 50000
  rm -f /usr/sbin/systemctl
  expect_eq "systemd 241 period refused status" "$status" 1
  expect_eq "systemd 241 period refused message" "$err" "cgroup v2 host: -cpu_period needs systemd 242 \
or later, whose set-property takes CPUQuotaPeriodSec=; this host runs systemd 241; nothing was changed
"
  expect_eq "systemd 241 period nothing run" "$steps" ""
  expect_eq "systemd 241 period nothing written" "$(find /run/systemd/system /run/cgroup2orvane | sort)" "$before"
}

# A burst, which systemd has no property for, goes into the service's cgroup, after its quota, and
# into the mark; a restart drops it, and status says the cap differs, until the next add; delete
# sets it back to 0.
check_service_burst() {
  local burst_mark
  printf -v burst_mark 'port=%s\nCPUQuota=100%%\nCPUWeight=%s\nburst_us=100000\n' "$port" "$weight"
  run_tool -action add -port $port -pidFile $pid_file -cpu_nums 1 -control_mode quota -cpu_burst 1
  expect_state "systemd add with a burst" "$burst_mark" "100000 100000" "$weight"
  expect_eq "systemd burst in the service's cgroup" "$(cg_file cpu.max.burst)" 100000
  run_status --port "$port" --pidFile "$pid_file" --check
  show_table "systemd burst after add"
  expect_eq "systemd burst status: in force" "$status $(state_of_port)" "0 in force"
  systemctl restart "$unit"
  wait_for test "$(cat "$pid_file" 2>/dev/null)" = "$(systemctl show -p MainPID --value "$unit")"
  main=$(systemctl show -p MainPID --value "$unit")
  expect_eq "systemd burst gone with the restart" "$(cg_file cpu.max.burst)" 0
  expect_eq "systemd cap kept over the restart" "$(cg_file cpu.max)" "100000 100000"
  run_status --port "$port" --check
  show_table "systemd burst after a restart"
  expect_eq "systemd burst status: differs after a restart" "$status $(state_of_port)" "1 differs"
  run_tool -action add -port $port -pidFile $pid_file -cpu_nums 1 -control_mode quota -cpu_burst 1
  expect_state "systemd add with a burst again" "$burst_mark" "100000 100000" "$weight"
  expect_eq "systemd burst back" "$(cg_file cpu.max.burst)" 100000
  act delete
  expect_state "systemd delete of a burst" absent "${own_quota}000 100000" "$own_weight"
  expect_eq "systemd burst set back to 0" "$(cg_file cpu.max.burst)" 0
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
expect "systemd account may set a CPU property through sudo" "sudo -l refuses it" \
  as_account sudo -n -l systemctl set-property --runtime "$unit" CPUWeight=1
expect "systemd account may not set a program through sudo" "sudo -l allows ExecStart=" \
  test "$(as_account sudo -n -l systemctl set-property --runtime "$unit" ExecStart=/bin/sh 2>/dev/null)" = ""
expect "systemd account may not run a shell of its own through sudo" "sudo -l allows bash -c id" \
  test "$(as_account sudo -n -l bash -c id 2>/dev/null)" = ""
expect_drop_in_for systemd unified-systemd
expect_eq "systemd mark folder, root's alone" "$(stat -c '%a %U %G' /run/cgroup2orvane)" "755 root root"
expect "systemd account may write its unit's mark through sudo" "sudo -l refuses it" \
  as_account sudo -n -l bash -c "for u in $unit; do cd /run/cgroup2orvane && umask 022 && rm -f -- .\$u.new && printf \"%s\\n\" port=1 CPUWeight=1 > .\$u.new && mv -f -T -- .\$u.new \$u; done"
expect "systemd account may not write a mark elsewhere through sudo" "sudo -l allows it" \
  test "$(as_account sudo -n -l bash -c "for u in $unit; do cd /etc && umask 022 && rm -f -- .\$u.new && printf \"%s\\n\" port=1 CPUWeight=1 > .\$u.new && mv -f -T -- .\$u.new \$u; done" 2>/dev/null)" = ""
give_the_unit_values_of_its_own
unified_sample
expect "systemd cgroup readable by the account" "cannot read $cg/cpu.stat" readable_by_account "$cg/cpu.stat"
expect_eq "systemd unit's own cpu.max" "$(cg_file cpu.max)" "${own_quota}000 100000"
expect_eq "systemd unit's own cpu.weight" "$(cg_file cpu.weight)" "$own_weight"
check_add_quota
# A period of its own is one more property.
run_tool -action add -port $port -pidFile $pid_file -cpu_nums 1 -control_mode quota -cpu_period 50000
printf -v period_mark 'port=%s\nCPUQuota=100%%\nCPUQuotaPeriodSec=50000us\nCPUWeight=%s\n' "$port" "$weight"
expect_state "systemd add with a period" "$period_mark" "50000 50000" "$weight"
check_period_of_an_old_systemd
act share
printf -v share_mark 'port=%s\nCPUWeight=%s\n' "$port" "$weight"
expect_state "systemd add share" "$share_mark" "${own_quota}000 100000" "$weight"
info "share ran: $(shown "$steps")"
expect "systemd add share removes the tool's quota" "steps: $(shown "$steps")" \
  grep -qE "rm -- $control/50-CPUQuota.conf\$" <<<"$steps"
act delete
info "delete ran: $(shown "$steps")"
expect_state "systemd delete" absent "${own_quota}000 100000" "$own_weight"
act delete
expect_state "systemd delete again" absent "${own_quota}000 100000" "$own_weight"
expect_eq "systemd delete again nothing run" "$steps" ""
check_session_scope
check_service_burst
systemctl stop "$unit"
check_status "unified"
finish

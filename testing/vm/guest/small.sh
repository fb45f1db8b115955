#!/bin/bash
# Checks of the tool in a small VM on one cgroup layout: today's exact lines on v1 and hybrid; on
# cgroup2 without systemd, a group of the tool's own that really caps and takes a period and a
# burst, and a clear refusal where the root has no cpu controller to hand down.
set -u
# shellcheck source=testing/assert.sh
. /opt/orvane/assert.sh
ORVANE_SAMPLE=/opt/orvane/sample_instance.sh
# shellcheck source=scripts/lib/instance.sh
. /opt/orvane/instance.sh

layout=$1
tool=/opt/orvane/cgroup2orvane
work=/tmp/orvane
port=8080
group=/sys/fs/cgroup/cpu/orvane_$port

# A stand-in sudo on PATH that records "$*"; in mode "run" it also runs the command.
install_sudo() {
  mkdir -p "$work/bin"
  # shellcheck disable=SC2016 # the stand-in's own text
  printf '#!/bin/bash\nprintf "%%s\\n" "$*" >>"$ORVANE_LOG"\n' >"$work/bin/sudo"
  [ "$1" = run ] && printf 'exec "$@"\n' >>"$work/bin/sudo"
  chmod 755 "$work/bin/sudo"
}

# Runs the tool with "$@"; sets status, out, err and log (the lines the stand-in recorded).
run_tool() {
  rm -f "$work/log"
  status=0
  env -i PATH="$work/bin:/bin:/usr/bin" ORVANE_LOG="$work/log" "$tool" "$@" \
    >"$work/out" 2>"$work/err" || status=$?
  slurp "$work/out" out
  slurp "$work/err" err
  slurp "$work/log" log
}

add_args=(-action add -port "$port" -pidFile "$work/instance.pid" -cpu_nums 1 -control_mode quota)
delete_args=(-action delete -port "$port" -resource_type cpu)

# The lines of today's add for one pid, the group being missing.
steps() {
  printf 'mkdir %s/\n' "$group"
  printf 'bash -c echo "%s" > %s/cpu.shares\n' "$shares" "$group"
  printf 'bash -c echo "100000" > %s/cpu.cfs_quota_us\n' "$group"
  printf 'bash -c echo "%s" >> %s/cgroup.procs\n' "$1" "$group"
}

check_v1_lines() {
  local want
  shares=$((950 / $(nproc)))
  want=$(steps "$instance" && steps "$child" && steps "$holder" && echo .)
  run_tool "${add_args[@]}"
  expect_eq "$layout add status" "$status" 0
  expect_eq "$layout add stderr" "$err$out" ""
  expect_eq "$layout add lines" "$log" "${want%.}"
  run_tool "${delete_args[@]}"
  expect_eq "$layout delete of an absent group status" "$status" 0
  expect_eq "$layout delete of an absent group lines" "$log" ""
}

unified=/sys/fs/cgroup/orvane_$port

# The lines of add for one pid on cgroup2, the group being there: the weight, the quota, the attach.
unified_steps() {
  printf 'bash -c echo "%s" > %s/cpu.weight\n' "$weight" "$unified"
  printf 'bash -c echo "100000 100000" > %s/cpu.max\n' "$unified"
  printf 'bash -c echo "%s" >> %s/cgroup.procs\n' "$1" "$unified"
}

# A group of the tool's own on cgroup2, run for real: about one CPU used under a quota of one by
# an instance that would use two, and all of both CPUs again once it is deleted.
check_own_group() {
  local burn burn_holder kids before during after want
  start_instance "$work/burn" 2 burn || { fail "$layout burning instance" "did not start" && return; }
  burn=$instance_pid burn_holder=$instance_holder
  read -r -a kids <"$work/burn/kids"
  weight=$(((950 / $(nproc)) * 100 / 1024))
  [ "$weight" -ge 1 ] || weight=1
  before=$(children_cpu_use "$burn" 3)
  run_tool -action add -port "$port" -pidFile "$work/burn/instance.pid" -cpu_nums 1 -control_mode quota
  expect_eq "$layout add status" "$status" 0
  expect_eq "$layout add output" "$err$out" ""
  want=$(printf 'mkdir %s/\n' "$unified"
    printf 'bash -c echo "+cpu" > /sys/fs/cgroup/cgroup.subtree_control\n'
    unified_steps "$burn" && unified_steps "${kids[0]}" && unified_steps "${kids[1]}" &&
    unified_steps "$burn_holder" && echo .)
  expect_eq "$layout add lines" "$log" "${want%.}"
  expect_eq "$layout cpu handed down" "$(grep -ow cpu /sys/fs/cgroup/cgroup.subtree_control)" cpu
  expect_eq "$layout group's quota" "$(cat "$unified/cpu.max" 2>&1)" "100000 100000"
  expect_eq "$layout group's weight" "$(cat "$unified/cpu.weight" 2>&1)" "$weight"
  expect_eq "$layout group holds the instance" "$(sort -n "$unified/cgroup.procs" | tr '\n' ' ')" \
    "$(printf '%s\n' "$burn" "${kids[@]}" "$burn_holder" | sort -n | tr '\n' ' ')"
  during=$(children_cpu_use "$burn" 3)
  expect "$layout about one CPU used under a quota of one" "$during CPUs" \
    awk -v u="$during" 'BEGIN { exit !(u >= 0.7 && u <= 1.3) }'
  run_tool -action add -port "$port" -pidFile "$work/burn/instance.pid" -cpu_nums 1 -control_mode share
  expect_eq "$layout add again, share mode, status" "$status" 0
  expect_eq "$layout add again runs no mkdir and no hand-down" "$(grep -cE 'mkdir|\+cpu' <<<"$log")" 0
  expect_eq "$layout quota lifted in share mode" "$(cat "$unified/cpu.max" 2>&1)" "max 100000"
  # A burst as large as the quota, then a smaller quota of a shorter period: the kernel takes the
  # second only with the burst lowered first.
  run_tool -action add -port "$port" -pidFile "$work/burn/instance.pid" -cpu_nums 2 \
    -control_mode quota -cpu_burst 2
  expect_eq "$layout add with a burst" "$status $err" "0 "
  expect_eq "$layout quota with a burst" "$(cat "$unified/cpu.max" 2>&1)" "200000 100000"
  expect_eq "$layout burst" "$(cat "$unified/cpu.max.burst" 2>&1)" "200000"
  run_tool -action add -port "$port" -pidFile "$work/burn/instance.pid" -cpu_nums 1 \
    -control_mode quota -cpu_period 50000
  expect_eq "$layout add below the burst" "$status $err" "0 "
  expect_eq "$layout quota of a shorter period" "$(cat "$unified/cpu.max" 2>&1)" "50000 50000"
  expect_eq "$layout burst lowered" "$(cat "$unified/cpu.max.burst" 2>&1)" "0"
  run_tool "${delete_args[@]}"
  expect_eq "$layout delete status" "$status" 0
  expect_eq "$layout delete output" "$err$out" ""
  expect "$layout delete removes the group" "$unified is still there" test ! -e "$unified"
  after=$(children_cpu_use "$burn" 3)
  expect "$layout both CPUs used again after delete" "$after CPUs" \
    awk -v u="$after" -v n="$(nproc)" 'BEGIN { exit !(u >= n - 0.4) }'
  info "$layout: CPUs used by an instance of two burning children: before $before, with a quota of one $during, after delete $after"
  run_tool "${delete_args[@]}"
  expect_eq "$layout delete of an absent group runs no line" "$status $log" "0 "
  stop_instance "$burn_holder"
  kill -KILL "$burn" "${kids[@]}" 2>/dev/null
}

# The kernel's rules for moves on cgroup2. A group made threaded still takes a whole process, but
# its cgroup.procs cannot be read, so delete leaves it and fails at its rmdir. A group whose
# children may have a domain controller (memory) of their own takes no process: the line's own
# output ends the run.
check_kernel_rules() {
  local pid
  mkdir "$unified" && echo threaded >"$unified/cgroup.type"
  run_tool "${add_args[@]}"
  expect_eq "$layout add into a threaded group status" "$status $err" "0 "
  expect_eq "$layout add into a threaded group moves the instance" \
    "$(cat "/proc/$instance/cgroup")" "0::/orvane_$port"
  run_tool "${delete_args[@]}"
  expect_eq "$layout delete of a threaded group status" "$status" 1
  expect "$layout delete of a threaded group says why" "stderr $(shown "$err")" \
    grep -q "Device or resource busy" <<<"$err"
  info "$layout delete of a threaded group: $(shown "$err")"
  for pid in "$instance" "$child" "$holder"; do echo "$pid" >/sys/fs/cgroup/cgroup.procs; done
  rmdir "$unified"
  echo +memory >/sys/fs/cgroup/cgroup.subtree_control
  mkdir "$unified" && echo +memory >"$unified/cgroup.subtree_control"
  run_tool "${add_args[@]}"
  expect_eq "$layout add into an inner group status" "$status" 1
  expect "$layout add into an inner group says why" "stderr $(shown "$err")" \
    grep -q "write error: Device or resource busy" <<<"$err"
  info "$layout add into an inner group: $(shown "$err")"
  echo -memory >"$unified/cgroup.subtree_control"
  rmdir "$unified"
  echo -memory >/sys/fs/cgroup/cgroup.subtree_control
}

# A root that has no cpu controller to hand down, as in a tree delegated without it: refused with
# one line, nothing run. The kernel lists cpu among the root's controllers whenever it has the
# controller, so here it is bound to cgroup v1 first, which takes it away from cgroup2: once no
# group of cgroup2 has it, which the kernel makes true a moment after it is taken back.
# shellcheck disable=SC2317 # called through wait_for
bind_cpu_to_v1() { mount -t cgroup -o cpu cpu "$work/v1cpu" 2>/dev/null; }
check_refusal() {
  mkdir -p "$work/v1cpu"
  echo -cpu >/sys/fs/cgroup/cgroup.subtree_control
  if ! wait_for bind_cpu_to_v1; then
    fail "$layout refusal" "cannot bind the cpu controller to a v1 hierarchy"
    return
  fi
  run_tool "${add_args[@]}"
  expect_eq "$layout add refused status" "$status" 1
  expect_one_line "$layout add refused message" "$err" "cgroup v2 host: the root cgroup has no cpu controller"
  info "refusal: ${err%$'\n'}"
  expect_eq "$layout add refused stdout" "$out" ""
  expect_eq "$layout add refused lines" "$log" ""
  expect "$layout add refused makes no group" "$unified is there" test ! -e "$unified"
  umount "$work/v1cpu"
}

# The controllers a v1 hierarchy can still be mounted with on this kernel: newer kernels build
# some for cgroup v2 only (/proc/cgroups lists those too). Each is mounted alone for a moment.
v1_controllers() {
  local controller rest mountable=''
  mkdir -p "$work/probe"
  while read -r controller rest; do
    [[ $controller == '#'* ]] && continue
    mount -t cgroup -o "$controller" probe "$work/probe" 2>/dev/null || continue
    umount "$work/probe"
    mountable+=" $controller"
  done </proc/cgroups
  echo "${mountable# }"
}

out='' err='' log=''
mkdir -p "$work"
# The project's sample instance with one sleeping child, under a holder shell.
start_instance "$work" 1 sleep || { fail "$layout instance" "did not start" && finish; }
holder=$instance_holder instance=$instance_pid child=$(cat "$work/kids")
info "$layout: instance $instance, child $child, holder $holder, $(nproc) CPUs"
case "$layout" in
  v1 | hybrid) install_sudo record && check_v1_lines ;;
  unified | unified-stray-cpu) install_sudo run && { check_own_group; check_kernel_rules; check_refusal; } ;;
esac
[ "$layout" = v1 ] && info "kernel $(uname -r): v1 hierarchies mount with: $(v1_controllers)"
kill -KILL "$holder" "$instance" "$child" 2>/dev/null
finish

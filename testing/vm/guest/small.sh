#!/bin/bash
# Checks of the tool in a small VM on one cgroup layout: today's exact lines on v1 and hybrid, a clear refusal on cgroup2.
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

check_refusal() {
  run_tool "${add_args[@]}"
  expect_eq "$layout add refused status" "$status" 1
  expect_one_line "$layout add refused message" "$err" "cgroup v2 host:"
  info "refusal: ${err%$'\n'}"
  expect_eq "$layout add refused stdout" "$out" ""
  expect_eq "$layout add refused lines" "$log" ""
  if [ -d /sys/fs/cgroup/cpu ]; then
    expect_eq "$layout add refused creates nothing under cpu" \
      "$(find /sys/fs/cgroup/cpu -mindepth 1 -type d)" ""
    # A group that only looks like the tool's own is left alone by delete.
    mkdir -p "$group"
  fi
  run_tool "${delete_args[@]}"
  expect_eq "$layout delete runs no line" "$log" ""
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
  unified) install_sudo record && check_refusal ;;
  unified-stray-cpu) install_sudo run && check_refusal ;;
esac
[ "$layout" = v1 ] && info "kernel $(uname -r): v1 hierarchies mount with: $(v1_controllers)"
kill -KILL "$holder" "$instance" "$child" 2>/dev/null
finish

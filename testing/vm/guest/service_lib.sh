# Shared by the checks of the systemd VMs: the sample service, and the tool run as the ordinary
# account through the real sudo, with the lines sudo ran. Sourced after assert.sh.
# shellcheck shell=bash disable=SC2034 # status, out, err, steps and the paths are for the caller

# shellcheck source=scripts/lib/account.sh
. /opt/orvane/account.sh

tool=/opt/orvane/cgroup2orvane
unit=orvane-sample.service
port=8080
pid_file=/run/orvane-sample/instance.pid
dropdir=/run/systemd/system/$unit.d
conf=$dropdir/orvane-$port.conf
mark=/run/cgroup2orvane/$unit
control=/run/systemd/system.control/$unit.d
sudo_log=/var/log/sudo-steps.log
work=/run/orvane-check
mkdir -p "$work"

# The account's drop-in, which cgroup2orvane-sudoers installed at boot for the layout it found.
drop_in=/etc/sudoers.d/cgroup2orvane-$ORVANE_ACCOUNT

# Checks, under the name $1, that the drop-in is for layout $2 (a cgroup2orvane-sudoers --layout)
# and that it lets the account move no process into a group of the unified hierarchy, which
# would take it out of its unit's limits.
expect_drop_in_for() {
  expect "$1 drop-in installed at boot for the layout $2" "$(grep -m 1 '^#   layout: ' "$drop_in" 2>&1)" \
    grep -q "^#   layout:       $2 (" "$drop_in"
  expect "$1 account may not move a process into a group of the unified hierarchy" "sudo -l allows it" \
    test "$(as_account sudo -n -l bash -c 'echo "4242" >> /sys/fs/cgroup/orvane_8080/cgroup.procs' 2>/dev/null)" = ""
}

sudo_count() { if [ -f "$sudo_log" ]; then wc -l <"$sudo_log"; else echo 0; fi; }

# Runs the tool as the account; sets status, out, err and steps (the commands it ran through sudo).
run_tool() {
  local before
  before=$(sudo_count)
  status=0
  (cd / && as_account "$tool" "$@") >"$work/out" 2>"$work/err" || status=$?
  slurp "$work/out" out
  slurp "$work/err" err
  steps=$(tail -n +$((before + 1)) "$sudo_log" 2>/dev/null | sed 's/.*; COMMAND=//')
}

# act quota|share|delete: the tool's add in that mode, or its delete.
act() {
  case "$1" in
    quota | share) run_tool -action add -port $port -pidFile $pid_file -cpu_nums 1 -control_mode "$1" ;;
    delete) run_tool -action delete -port $port -resource_type cpu ;;
  esac
}

# Starts the sample service and waits for its pid file; sets main, the service's main pid.
start_sample() {
  systemctl start "$unit"
  wait_for test -s "$pid_file" || { fail "systemd sample service" "no pid file" && finish; }
  main=$(systemctl show -p MainPID --value "$unit")
  expect_eq "systemd sample pid file holds the main pid" "$(cat "$pid_file")" "$main"
}

# The main pid of the sample service and its children, one line.
sample_pids() {
  local pid
  pid=$(systemctl show -p MainPID --value "$unit")
  echo "$pid $(cat "/proc/$pid/task/$pid/children" 2>/dev/null)"
}

# Nothing of the tool's left under /run/systemd for the unit, and no mark: empty, or what is left.
tool_files_left() {
  find "$dropdir" "$control" "$mark" /run/systemd -name 'orvane-*.conf' 2>/dev/null | sort -u | tr '\n' ' '
}

# Shared by the checks of the systemd VMs: cgroup2orvane-status, run as the ordinary account, on
# the sample service that the tool capped. Sourced after service_lib.sh.
# shellcheck shell=bash disable=SC2034,SC2154 # status, out and err are for the caller; work, port, unit and pid_file come from service_lib.sh

status_tool=/opt/orvane/cgroup2orvane-status

# Runs the status program as the account; sets status, out and err.
run_status() {
  status=0
  (cd / && as_account "$status_tool" "$@") >"$work/out" 2>"$work/err" || status=$?
  slurp "$work/out" out
  slurp "$work/err" err
}

# The state column of the port's line of the table in $out.
state_of_port() { awk -v p="$port" '$1 == p { sub(/.* s +/, ""); print; exit }' <<<"$out"; }

# Shows the table in $out, a line of the console each, under NAME.
show_table() {
  local line
  while IFS= read -r line; do info "status table: $1 | $line"; done <<<"${out%$'\n'}"
}

# check_status NAME: the sample service that "add" capped is "in force", and "differs" once
# another set-property changes its quota; the service's own properties are put back after.
check_status() {
  local name=$1
  start_sample
  act quota
  expect_eq "$name status: add" "$status" 0
  run_status --port "$port" --pidFile "$pid_file" --check
  show_table "$name after add"
  expect_eq "$name status: in force after add" "$(state_of_port)" "in force"
  expect_eq "$name status: --check after add" "$status" 0
  expect_eq "$name status: nothing on standard error after add" "$err" ""
  systemctl set-property --runtime "$unit" CPUQuota=50%
  run_status --port "$port" --check
  show_table "$name after set-property CPUQuota=50%"
  expect_eq "$name status: differs after set-property" "$(state_of_port)" differs
  expect_eq "$name status: --check after set-property" "$status" 1
  expect_eq "$name status: --check names the port" "$err" \
    "cgroup2orvane-status: port $port ($unit): differs"$'\n'
  act delete
  expect_eq "$name status: delete" "$status" 0
  run_status --port "$port"
  show_table "$name after delete"
  expect_eq "$name status: no row after delete" "$(state_of_port)" ""
  systemctl revert "$unit" >/dev/null
  systemctl stop "$unit"
}

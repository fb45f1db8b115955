#!/bin/bash
# The cost of a cap on a systemd host, in the unified systemd VM (run.sh --only systemd-bench):
# the tool's add and delete, add's one sudo line run alone by the account and sudo's check of it
# (sudo -l: sudo's own cost, without the command), one set-property --runtime and one
# daemon-reload as root, first with the VM's own units, then with 3,000 more kept loaded. Each
# is timed in the shell of the account or of root that runs it, so that no time of the harness's
# own (starting a shell as the account, capturing output) is counted.
# Prints medians of three as a table; its only verdicts are that every run succeeded.
set -u
# shellcheck source=testing/assert.sh
. /opt/orvane/assert.sh
# shellcheck source=testing/vm/guest/service_lib.sh
. /opt/orvane/service_lib.sh

extra=3000
probe=orvane-bench-probe.service
elapsed=0

# The milliseconds from $1 to $2, two values of EPOCHREALTIME.
ms_between() { echo $(((${2/./} - ${1/./}) / 1000)); }

# Runs "$@" as root, its output thrown away; puts its status in status, its milliseconds in
# elapsed.
time_it() {
  local start
  start=$EPOCHREALTIME
  status=0
  "$@" >/dev/null 2>&1 || status=$?
  elapsed=$(ms_between "$start" "$EPOCHREALTIME")
}

# The same for "$@" run as the account, timed in the account's own shell.
time_as_account() {
  # shellcheck disable=SC2016 # expanded by the account's shell
  read -r status elapsed < <(as_account bash -c '
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    status=$?
    end=$EPOCHREALTIME
    echo "$status $(((${end/./} - ${start/./}) / 1000))"' timed "$@")
}

median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

# A ratio of two times in milliseconds, with two decimals.
ratio() { printf '%d.%02d' $(($1 / $2)) $(($1 * 100 / $2 % 100)); }

loaded_units() { systemctl list-units --all --no-legend --plain | wc -l; }

# Three rounds of each measure; sets add_ms, line_ms, check_ms, delete_ms, set_ms and reload_ms
# to their medians.
measure() {
  local label=$1 adds=() lines=() checks=() deletes=() sets=() reloads=() round properties
  for round in 1 2 3; do
    time_as_account "$tool" -action add -port "$port" -pidFile "$pid_file" -cpu_nums 1 -control_mode quota
    expect_eq "bench $label add $round status" "$status" 0
    adds+=("$elapsed")
    # add's own line again, with the values it set: the floor of add, sudo's cost included.
    mapfile -t properties < <(tail -n +2 "$mark")
    time_as_account sudo -n systemctl set-property --runtime "$unit" "${properties[@]}"
    expect_eq "bench $label sudo line $round status" "$status" 0
    lines+=("$elapsed")
    time_as_account sudo -n -l systemctl set-property --runtime "$unit" "${properties[@]}"
    expect_eq "bench $label sudo -l $round status" "$status" 0
    checks+=("$elapsed")
    time_as_account "$tool" -action delete -port "$port" -resource_type cpu
    expect_eq "bench $label delete $round status" "$status" 0
    deletes+=("$elapsed")
    # Another value each time, so that every call changes the unit.
    time_it systemctl set-property --runtime "$probe" "CPUQuota=$((round * 10))%"
    expect_eq "bench $label set-property $round status" "$status" 0
    sets+=("$elapsed")
    time_it systemctl daemon-reload
    expect_eq "bench $label daemon-reload $round status" "$status" 0
    reloads+=("$elapsed")
  done
  add_ms=$(median "${adds[@]}")
  line_ms=$(median "${lines[@]}")
  check_ms=$(median "${checks[@]}")
  delete_ms=$(median "${deletes[@]}")
  set_ms=$(median "${sets[@]}")
  reload_ms=$(median "${reloads[@]}")
  info "rounds: $label | add ${adds[*]} | its sudo line ${lines[*]} | sudo -l ${checks[*]} | delete ${deletes[*]} | set-property ${sets[*]} | daemon-reload ${reloads[*]}"
  info "table: $(loaded_units) units loaded | add ${add_ms} ms | its sudo line alone ${line_ms} ms | sudo -l of it ${check_ms} ms | delete ${delete_ms} ms | set-property ${set_ms} ms | daemon-reload ${reload_ms} ms | add / set-property $(ratio "$add_ms" "$set_ms") | add / its sudo line $(ratio "$add_ms" "$line_ms")"
}

# $extra oneshot services that never start, kept loaded by a target that multi-user.target wants.
load_extra_units() {
  local dir=/run/systemd/system i wants=
  for i in $(seq "$extra"); do
    printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$dir/orvane-bench-$i.service"
    wants+=" orvane-bench-$i.service"
  done
  printf '[Unit]\nDescription=units kept loaded for the bench\nWants=%s\n' "$wants" \
    >"$dir/orvane-bench.target"
  mkdir -p "$dir/multi-user.target.wants"
  ln -s ../orvane-bench.target "$dir/multi-user.target.wants/orvane-bench.target"
  systemctl daemon-reload
}

info "bench: $(nproc) CPUs, $(systemctl --version | head -1)"
systemd-run --quiet --unit="$probe" sleep 100000
start_sample
measure "bare"
bare_add=$add_ms
load_extra_units
measure "with $extra more units"
info "table: add with $extra more units / add with none: $(ratio "$add_ms" "$bare_add")"
finish

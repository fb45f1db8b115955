# Shared by scripts/demo, scripts/bench and the small VMs (a copy at
# /opt/orvane/instance.sh): sample instances and the fields of /proc/<pid>/stat.
# Sourced, not run.
# shellcheck shell=bash disable=SC2034 # instance_pid and instance_holder are for the caller

# Starts the sample instance ($ORVANE_SAMPLE, else testing/sample_instance.sh)
# with $2 children of kind $3 (sleep or burn) in the folder $1, under a holder
# shell that leads a session of its own, and waits until its pid file is
# written and every child runs. Sets instance_holder and instance_pid; fails
# when the pid file does not come.
start_instance() {
  local dir=$1 count=$2 kind=$3 script
  script=$(realpath "${ORVANE_SAMPLE:-testing/sample_instance.sh}")
  mkdir -p "$dir"
  (cd "$dir" && exec setsid bash -c "bash '$script' $count $kind; exit 0") </dev/null >/dev/null 2>&1 &
  instance_holder=$!
  disown "$instance_holder"
  for _ in $(seq 3000); do [ -s "$dir/instance.pid" ] && break; sleep 0.01; done
  [ -s "$dir/instance.pid" ] || return 1
  instance_pid=$(cat "$dir/instance.pid")
}

# Stops what start_instance started, by the holder's session.
stop_instance() {
  kill -KILL -- "-$1" 2>/dev/null || true
}

# Field $2 of /proc/$1/stat, numbered as in proc(5): 4 is the parent, 14 and 15
# the user and system CPU time. The command name, field 2, may hold blanks and
# parentheses, so the fields are counted from after its last ")".
proc_stat_field() {
  awk -v n="$2" '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); print f[n - 2] }' "/proc/$1/stat"
}

# The user and system CPU ticks of processes "$@" that are still there.
cpu_ticks() {
  local pid total=0
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(proc_stat_field "$pid" 14) + $(proc_stat_field "$pid" 15)))
  done
  echo "$total"
}

# The CPUs that the children of process $1 use over $2 seconds.
children_cpu_use() {
  local pid=$1 seconds=$2 before after children hz
  read -r -a children <"/proc/$pid/task/$pid/children"
  before=$(cpu_ticks "${children[@]}")
  sleep "$seconds"
  after=$(cpu_ticks "${children[@]}")
  # The ticks of /proc are USER_HZ, 100 on every Linux architecture but
  # alpha and ia64: the small VMs have no getconf to ask.
  hz=$(getconf CLK_TCK 2>/dev/null) || hz=100
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", t / hz / s }'
}

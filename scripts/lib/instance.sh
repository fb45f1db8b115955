# Shared by scripts/demo and scripts/bench: sample instances and the fields of
# /proc/<pid>/stat. Sourced, not run.
# shellcheck shell=bash disable=SC2034 # instance_pid and instance_holder are for the caller

# Starts testing/sample_instance.sh with $2 children of kind $3 (sleep or
# burn) in the folder $1, under a holder shell that leads a session of its
# own, and waits until its pid file is written and every child runs. Sets
# instance_holder and instance_pid.
start_instance() {
  local dir=$1 count=$2 kind=$3 script
  script=$(realpath testing/sample_instance.sh)
  mkdir -p "$dir"
  (cd "$dir" && exec setsid bash -c "bash '$script' $count $kind; exit 0") </dev/null >/dev/null 2>&1 &
  instance_holder=$!
  disown "$instance_holder"
  for _ in $(seq 3000); do [ -s "$dir/instance.pid" ] && break; sleep 0.01; done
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

# The CPUs that the children of process $1 use over $2 seconds.
children_cpu_use() {
  local pid=$1 seconds=$2 before after child hz
  ticks() {
    local total=0 children
    read -r -a children <"/proc/$pid/task/$pid/children"
    for child in "${children[@]}"; do
      total=$((total + $(proc_stat_field "$child" 14) + $(proc_stat_field "$child" 15)))
    done
    echo "$total"
  }
  before=$(ticks)
  sleep "$seconds"
  after=$(ticks)
  hz=$(getconf CLK_TCK)
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", t / hz / s }'
}

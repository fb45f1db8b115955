# Verdicts of checks, one line each: "PASS name", or "FAIL name: why" with any
# further lines of the why indented below. Shared by the tests of the
# operator-facing files and the checks inside the VMs (a copy at
# /opt/orvane/assert.sh). Sourced.
# shellcheck shell=bash

passes=0
failures=0

pass() {
  passes=$((passes + 1))
  printf 'PASS %s\n' "$1"
}
# fail NAME [WHY...]
fail() {
  local name=$1 why
  shift
  failures=$((failures + 1))
  why=$(printf '%s\n' "$@")
  printf 'FAIL %s%s\n' "$name" "${1:+: ${why%%$'\n'*}}"
  if [[ $why == *$'\n'?* ]]; then printf '%s\n' "${why#*$'\n'}" | sed 's/^/      /'; fi
  return 0
}
info() { printf 'info: %s\n' "$*"; }

# A value on one line, newlines and other controls made visible.
shown() { printf '%q' "$1"; }

# The exact bytes of file $1, trailing newlines included, into the variable named $2.
slurp() {
  local text
  text=$(cat "$1" 2>/dev/null && echo .) || text=
  printf -v "$2" '%s' "${text%.}"
}

expect_eq() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got $(shown "$2"), want $(shown "$3")"; fi
}

# expect NAME WHY COMMAND...: passes when COMMAND succeeds.
expect() {
  local name=$1 why=$2
  shift 2
  if "$@"; then pass "$name"; else fail "$name" "$why"; fi
}

# Passes when text $2 is one line starting with $3.
expect_one_line() {
  local rest=${2#"$3"}
  if [ "$rest" != "$2" ] && [ "${rest%$'\n'}" != "$rest" ] && [[ "${rest%$'\n'}" != *$'\n'* ]]; then
    pass "$1"
  else
    fail "$1" "got $(shown "$2"), want one line starting with $(shown "$3")"
  fi
}

# Polls (at most 30 s) until command "$@" succeeds: readiness, not timing.
wait_for() {
  local _
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

finish() { exit $((failures > 0)); }

# The closing line of a run of checks, and its status.
summary() {
  echo "$passes passed, $failures failed"
  ((failures == 0))
}

# Shared by the tests of the operator-facing files: counting and reporting
# checks. Sourced, not run.

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  printf 'ok    %s\n' "$1"
}
# fail NAME [DETAIL...]
fail() {
  failed=$((failed + 1))
  printf 'FAIL  %s\n' "$1"
  shift
  local detail
  for detail in "$@"; do
    [[ -n $detail ]] && printf '%s\n' "$detail" | sed 's/^/      /'
  done
  return 0
}

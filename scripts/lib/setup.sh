# Shared by the project's scripts: installing what the build, the tests and
# the demo need on a fresh machine, and cleaning up CPU groups. Sourced, not run.
# shellcheck shell=bash

# shellcheck source=scripts/lib/packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
# shellcheck source=scripts/lib/account.sh
. "$(dirname "${BASH_SOURCE[0]}")/account.sh"

# The CPU controller the tool works on.
CPU_ROOT=/sys/fs/cgroup/cpu

# Moves the tasks of the CPU group at $1 back to the root CPU group and
# removes the group (as root). Does nothing when there is no such group.
remove_group() {
  [ -d "$1" ] || return 0
  local task
  while read -r task; do echo "$task" >"$CPU_ROOT/tasks" || true; done <"$1/tasks"
  rmdir "$1" || true
}

# The ordinary account the tool is run as in tests and in the demo, and its
# sudoers drop-in: the project's own narrow file (dist/sudoers.d/cgroup2orvane)
# with this account in its rule, so that every test run of the tool proves
# that the file allows the tool's lines. Reused when it is there already.
ORVANE_SUDOERS=/etc/sudoers.d/cgroup2orvane-test

ensure_account() {
  if ! id -u "$ORVANE_ACCOUNT" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$ORVANE_ACCOUNT"
  fi
  local example tmp
  example=$(dirname "${BASH_SOURCE[0]}")/../../dist/sudoers.d/cgroup2orvane
  tmp=$(mktemp)
  sed "s/^cgroup2orvane ALL/$ORVANE_ACCOUNT ALL/" "$example" >"$tmp"
  grep -q "^$ORVANE_ACCOUNT ALL" "$tmp"
  visudo -c -q -f "$tmp"
  # Swapped in whole: a suite running at the same time never sees no file.
  # sudo skips the dotted name in the meantime.
  install -m 0440 -o root -g root "$tmp" "$(dirname "$ORVANE_SUDOERS")/.cgroup2orvane-test.new"
  mv -f "$(dirname "$ORVANE_SUDOERS")/.cgroup2orvane-test.new" "$ORVANE_SUDOERS"
  rm -f "$tmp"
}

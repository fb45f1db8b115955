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

# The ordinary accounts the tool is run as in tests and in the demo, each with
# its sudoers drop-in written by the project's own cgroup2orvane-sudoers, as
# built by build_tool (scripts/lib/build.sh), so that every test run of the
# tool proves the file it writes:
#   orvanetest   the form for the host's sudo, for any port and unit;
#   orvanetest2  the wildcard form of sudo before 1.9.10, for the ports and
#                units of dist/sudoers_test.cpp (kWildcardForm there: keep the
#                two lists the same).
# Both are for every cgroup layout (--layout all), not only this host's: the
# tests run the tool's lines of each layout against them.
# Both are installed at once, as two operators' copies would be.
ORVANE_SUDOERS=/etc/sudoers.d/cgroup2orvane-test
ORVANE_WILDCARD_ACCOUNT=orvanetest2
ORVANE_WILDCARD_SUDOERS=/etc/sudoers.d/cgroup2orvane-test2
ORVANE_SUDOERS_ARGS=(--layout all)
ORVANE_WILDCARD_ARGS=(--layout all --sudo-version 1.9.5 --port 8080 --port '' --port 61991
  --unit app-1_x:y@z.2.service --unit app.service)

# ensure_account SUDOERS_PROGRAM: both accounts, their drop-ins written by
# SUDOERS_PROGRAM.
ensure_account() {
  local program=$1
  ensure_lock_folder
  ensure_account_with_drop_in "$program" "$ORVANE_ACCOUNT" "$ORVANE_SUDOERS" \
    "${ORVANE_SUDOERS_ARGS[@]}"
  ensure_account_with_drop_in "$program" "$ORVANE_WILDCARD_ACCOUNT" "$ORVANE_WILDCARD_SUDOERS" \
    "${ORVANE_WILDCARD_ARGS[@]}"
}

# The group of the accounts that run the tool, the host's lock folder
# that only root and that group reach, as the package makes them: a lock
# folder that is not the package's is made anew by the package's own code.
ensure_lock_folder() {
  getent group "$ORVANE_GROUP" >/dev/null || groupadd --system "$ORVANE_GROUP"
  # shellcheck source=dist/maint/postinst
  . "$(dirname "${BASH_SOURCE[0]}")/../../dist/maint/postinst"
  remake_lock_folder "$ORVANE_LOCK_FOLDER"
  install -d -o root -g root -m 0755 /run/cgroup2orvane
}

# ensure_account_with_drop_in PROGRAM ACCOUNT FILE [ARGUMENT...]: makes the
# system account when missing and installs as FILE the drop-in that PROGRAM,
# a cgroup2orvane-sudoers, writes for it with the ARGUMENTs.
ensure_account_with_drop_in() {
  local program=$1 account=$2 file=$3 tmp
  shift 3
  if ! id -u "$account" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$account"
  fi
  usermod --append --groups "$ORVANE_GROUP" "$account"
  tmp=$(mktemp)
  "$program" --account "$account" "$@" >"$tmp"
  visudo -c -q -f "$tmp"
  # Swapped in whole: a suite running at the same time never sees no file.
  # sudo skips the dotted name in the meantime.
  # The dotted name is this shell's own, so two set-ups at once do not race.
  local staged
  staged=$(dirname "$file")/.$(basename "$file").$$
  install -m 0440 -o root -g root "$tmp" "$staged"
  mv -f "$staged" "$file"
  rm -f "$tmp"
}

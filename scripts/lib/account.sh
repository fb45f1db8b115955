# The ordinary account the tool runs as in the tests, the demo and the VMs,
# and the way to run a command as it. Sourced, not run; the systemd VM carries
# a copy at /opt/orvane/account.sh.
# shellcheck shell=bash

ORVANE_ACCOUNT=orvanetest
# The group whose accounts share the host's lock folder, for the scripts that
# source this file.
# shellcheck disable=SC2034
ORVANE_GROUP=cgroup2orvane
# shellcheck disable=SC2034
ORVANE_LOCK_FOLDER=/run/lock/cgroup2orvane

# Runs "$@" as the account, with its groups and an empty environment but for
# the usual PATH.
as_account() {
  setpriv --reuid="$ORVANE_ACCOUNT" --regid="$ORVANE_ACCOUNT" --init-groups -- \
    env -i PATH=/usr/local/bin:/usr/bin:/bin "$@"
}

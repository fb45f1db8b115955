# The ordinary account the tool runs as in the tests, the demo and the VMs,
# and the way to run a command as it. Sourced, not run; the systemd VM carries
# a copy at /opt/orvane/account.sh.
# shellcheck shell=bash

ORVANE_ACCOUNT=orvanetest

# Runs "$@" as the account, with an empty environment but for the usual PATH.
as_account() {
  setpriv --reuid="$ORVANE_ACCOUNT" --regid="$ORVANE_ACCOUNT" --clear-groups -- \
    env -i PATH=/usr/local/bin:/usr/bin:/bin "$@"
}

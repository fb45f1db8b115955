# The one installer of Debian packages, shared by the project's scripts and
# the VM harness. Sourced, not run.
# shellcheck shell=bash

PACKAGES_UPDATED= # apt-get update runs at most once per shell

apt_update_once() {
  [ -n "$PACKAGES_UPDATED" ] && return 0
  apt-get update -qq >&2
  PACKAGES_UPDATED=1
}

package_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

# Installs the Debian packages among "$@" that are missing (as root). Options
# for apt-get install, such as --no-install-recommends, may come first. When
# the installation fails, what apt-get said goes to standard error.
ensure_packages() {
  local options=() missing=() pkg said
  while [[ ${1:-} == -* ]]; do
    options+=("$1")
    shift
  done
  for pkg in "$@"; do package_installed "$pkg" || missing+=("$pkg"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (${missing[*]}) and not root to install them" >&2
    return 1
  fi
  apt_update_once
  said=$(DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" 2>&1) ||
    { printf '%s\n' "$said" >&2 && return 1; }
}

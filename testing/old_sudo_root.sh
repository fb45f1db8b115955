#!/usr/bin/env bash
# Prints the path of a tar archive of a minimal Debian 11 root that holds
# Debian 11's own sudo (1.9.5), the kind of sudo the drop-in's wildcard form
# is for: dist/sudoers_test.cpp unpacks it and asks that sudo, in a chroot,
# about the same lines as the host's. The archive is cached beside the VM
# images, keyed like them by what it is made of, and built (with mmdebstrap,
# from the mirror of the host's own Debian sources, which serves Debian 11
# too) under the same lock, so that runs at once build it once.
#
#   testing/old_sudo_root.sh
#
# Needs root. When it cannot make the archive, it says why on standard error,
# prints nothing and ends with status 1.
set -euo pipefail
# shellcheck source=testing/vm/lib.sh
. "$(dirname "$0")/vm/lib.sh"

OLD_SUDO_SUITE=bullseye

# The URIs of the host's Debian archive and of its security archive, from the
# host's sources in either format; the first of each.
host_uris() {
  local file
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      if [[ -f $file ]]; then sed -n 's/^URIs:[[:space:]]*//p' "$file" | tr ' ' '\n'; fi
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      if [[ -f $file ]]; then
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; break } }' "$file"
      fi
    done
  } | sed 's|/*$||'
}

# The apt lines of the Debian 11 root, one a line.
old_sudo_sources() {
  local uris archive security
  uris=$(host_uris)
  archive=$(grep -E '/debian$' <<<"$uris" | head -n 1) || true
  security=$(grep -E '/debian-security$' <<<"$uris" | head -n 1) || true
  [[ -n $archive ]] || return 1
  echo "deb $archive $OLD_SUDO_SUITE main"
  [[ -z $security ]] || echo "deb $security $OLD_SUDO_SUITE-security main"
}

# Builds the archive $1 with the apt lines "${@:2}"; the end of mmdebstrap's log
# goes to standard error when it fails.
old_sudo_build() {
  local out=$1 tmp
  shift
  [ -f "$out" ] && return 0
  vm_tmpdir tmp "$VM_CACHE"
  vm_mmdebstrap "$OLD_SUDO_SUITE" sudo "$tmp/root.tar" "$tmp/mmdebstrap.log" "$@" || return 1
  mv "$tmp/root.tar" "$out"
  vm_prune "$out" "$OLD_SUDO_SUITE-sudo-*.tar"
}

main() {
  local sources=() archive
  [ "$(id -u)" -eq 0 ] || { echo "a Debian 11 root needs root (mmdebstrap, chroot)" >&2 && return 1; }
  mapfile -t sources < <(old_sudo_sources) || true
  ((${#sources[@]})) || { echo "no Debian archive among the host's apt sources" >&2 && return 1; }
  ensure_packages --no-install-recommends mmdebstrap || return 1
  # Keyed by what the archive is made of.
  archive=$VM_CACHE/$OLD_SUDO_SUITE-sudo-$(vm_hash < <(
    printf '%s\n' "$OLD_SUDO_SUITE" "${sources[@]}"
    vm_definitions old_sudo_build
  )).tar
  [ -f "$archive" ] || vm_locked old_sudo_build "$archive" "${sources[@]}" || return 1
  printf '%s\n' "$archive"
}

main

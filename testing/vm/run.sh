#!/usr/bin/env bash
# Runs the tool's checks in virtual machines with real Debian kernels, one per cgroup layout it
# meets, on each kernel of VM_KERNELS (lib.sh): Debian 12's own 6.1 and its 6.12.
#
# Usage, as root:  testing/vm/run.sh TOOL [--only NAME] [--kernel KERNEL] [--repeat N]
#   TOOL    the statically linked cgroup2orvane to check; a copy of it goes into each VM
#   NAME    one VM only: v1, hybrid, unified, unified-stray-cpu (small busybox VMs, a
#           recording stand-in sudo), or systemd, systemd-hybrid, systemd-legacy (a minimal
#           Debian with systemd as process 1 on the unified, hybrid or legacy cgroup layout,
#           the tool run as an ordinary account through the real sudo)
#   KERNEL  one kernel only: 6.1 or 6.12
#   N       with --only: boots that VM N times in a row on each selected kernel through a short
#           check instead of its checks (guest/first_quota.sh: every CPU busy, then the first
#           CFS quota of the boot, which makes the kernel patch its own code), and counts the
#           boots that failed: how a VM that fails now and then for reasons outside the tool
#           is measured
#
# Prints "PASS [kernel] name" or "FAIL [kernel] name: why" for each check, then "N passed,
# N failed", and exits 1 on any failure; with --repeat, one verdict per boot, then "[kernel]
# name: F of N boots failed" for each kernel. Progress, timings and what the VMs said go to
# standard error.
# When something it needs is missing (root, the Debian packages, the kernel, a static
# TOOL) it prints "SKIP: why" and exits 0; under CI=true that fails the run instead.
#
# What it needs comes from Debian packages: qemu-system-x86, busybox-static, bash-static,
# mmdebstrap and the cloud kernel, fetched with apt-get download and never installed.
# The kernel and the images are cached in /var/cache/cgroup2orvane-vm (or $ORVANE_VM_CACHE),
# keyed by package versions, so that later runs only boot. QEMU runs without KVM; every
# boot has a hard time limit, and no VM outlives this script.
set -euo pipefail
# shellcheck source=testing/vm/lib.sh
. "$(dirname "$0")/lib.sh"

SMALL_VMS=(v1 hybrid unified unified-stray-cpu)
SMALL_LIMIT=120   # seconds a small VM may take, boot to power-off
SYSTEMD_LIMIT=360 # the same for the systemd VM

passed=0
failed=0
scratch=
kernel= # the short name of the kernel of the moment, in every verdict

usage() {
  echo "usage: $0 TOOL [--only v1|hybrid|unified|unified-stray-cpu|systemd|systemd-hybrid|systemd-legacy] [--kernel 6.1|6.12] [--repeat N]" >&2
  echo "       --repeat needs --only" >&2
  exit 2
}

skip_or_fail() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL vm set-up: $1"
    echo "0 passed, 1 failed"
    exit 1
  fi
  echo "SKIP: $1"
  exit 0
}

selected() { [ -z "$only" ] || [ "$only" = "$1" ]; }
small_selected() { [[ $only != systemd* ]]; }
systemd_selected() { [[ -z $only || $only == systemd* ]]; }
kernel_selected() { [ -z "$only_kernel" ] || [ "$only_kernel" = "$1" ]; }

# Checks what must be there before anything is built or booted.
preflight() {
  [ "$(id -u)" -eq 0 ] || skip_or_fail "the VM checks need root (apt-get, chroot, device nodes)"
  [[ -f $tool && -x $tool ]] || skip_or_fail "no tool binary at $tool"
  if ldd "$tool" 2>&1 | grep -q '=>'; then skip_or_fail "$tool is not linked statically"; fi
  vm_ensure_host || skip_or_fail "could not install ${VM_HOST_PACKAGES[*]}"
}

# Fetches the kernels and builds (or finds in the cache) the images the selected VMs need.
prepare() {
  local start entry
  start=$(vm_now_ms)
  for entry in "${VM_KERNELS[@]}"; do
    kernel_selected "${entry%% *}" || continue
    vm_kernel "${entry#* }" || skip_or_fail "could not fetch Debian's cloud kernel ${entry#* }"
  done
  if small_selected; then
    vm_small_base || skip_or_fail "could not build the busybox image"
  fi
  if systemd_selected; then
    vm_systemd_base || skip_or_fail "could not build the systemd image with mmdebstrap"
  fi
  vm_log "kernel and images ready in $(($(vm_now_ms) - start)) ms"
}

# Passes on the verdicts in console log $2 of VM $1; whatever else the checks said goes to stderr.
report() {
  local vm=$1 log=$2 line fails=0 status
  while IFS= read -r line; do
    case "$line" in
      "orvane-vm: PASS "*) echo "PASS [$kernel] ${line#orvane-vm: PASS }" && passed=$((passed + 1)) ;;
      "orvane-vm: FAIL "*) echo "FAIL [$kernel] ${line#orvane-vm: FAIL }" && failed=$((failed + 1)) && fails=$((fails + 1)) ;;
      "$VM_MARKER"*) status=${line#"$VM_MARKER"} ;;
      "orvane-vm: "*) echo "  $kernel $vm: ${line#orvane-vm: }" >&2 ;;
    esac
  done < <(tr -d '\r' <"$log")
  if [ "${status:-0}" != 0 ] && [ "$fails" -eq 0 ]; then
    echo "FAIL [$kernel] $vm checks: the check script ended with status $status"
    failed=$((failed + 1))
  fi
}

# Whether VM $1's kernel panicked before any check ran (multi-threaded TCG
# sometimes races the kernel's own code patching at boot); such a boot is
# tried once more. A VM whose checks began is never booted again.
kernel_died_early() {
  tr -d '\r' <"$2" | grep -q 'Kernel panic' || return 1
  tr -d '\r' <"$2" | grep -q '^orvane-vm: ' && return 1
  vm_log "$kernel $1: the kernel panicked before the checks began; booting it once more"
}

# Boots VM $1 from initrd $2 with kernel arguments $3 for at most $4 seconds and reports.
boot_and_report() {
  local vm=$1 log start
  log=$scratch/$vm.log
  start=$(vm_now_ms)
  if vm_boot "$VM_KERNEL" "$2" "$3" "$4" "$log" ||
    { kernel_died_early "$vm" "$log" && vm_boot "$VM_KERNEL" "$2" "$3" "$4" "$log"; }; then
    vm_log "$kernel $vm: booted, checked and powered off in $(($(vm_now_ms) - start)) ms"
    report "$vm" "$log"
  else
    echo "FAIL [$kernel] $vm boot: $VM_WHY"
    failed=$((failed + 1))
    vm_log "$kernel $vm: last lines of the console:"
    tr -d '\r' <"$log" | tail -25 >&2
  fi
}

# Builds initrd $1 of the small VMs, with check script $2.
small_initrd() {
  vm_run_archive "$scratch/small-run.cpio.zst" "$tool" opt/orvane/cgroup2orvane 0755 \
    "$2" opt/orvane/check.sh 0755 \
    "$VM_ROOT/testing/assert.sh" opt/orvane/assert.sh 0644 \
    "$VM_ROOT/testing/sample_instance.sh" opt/orvane/sample_instance.sh 0644 \
    "$VM_ROOT/scripts/lib/instance.sh" opt/orvane/instance.sh 0644
  vm_initrd "$1" "$VM_SMALL_BASE" ${VM_MODULES:+"$VM_MODULES"} "$scratch/small-run.cpio.zst"
}

run_small_vms() {
  local layout initrd=$scratch/small.initrd
  small_initrd "$initrd" "$VM_DIR/guest/small.sh"
  for layout in "${SMALL_VMS[@]}"; do
    selected "$layout" || continue
    boot_and_report "$layout" "$initrd" "quiet orvane.layout=$layout" "$SMALL_LIMIT"
  done
}

run_systemd_vms() {
  local initrd=$scratch/systemd.initrd v1_initrd=$scratch/systemd-v1.initrd
  if selected systemd; then
    vm_systemd_initrd "$initrd" "$tool" "$VM_DIR/guest/systemd.sh"
    boot_and_report systemd "$initrd" "$VM_SYSTEMD_APPEND" "$SYSTEMD_LIMIT"
  fi
  selected systemd-hybrid || selected systemd-legacy || return 0
  vm_systemd_initrd "$v1_initrd" "$tool" "$VM_DIR/guest/systemd-v1.sh"
  if selected systemd-hybrid; then
    boot_and_report systemd-hybrid "$v1_initrd" "$VM_HYBRID_APPEND" "$SYSTEMD_LIMIT"
  fi
  # The legacy layout boots on Debian's own kernel only, unless asked for by name: each of these
  # boots takes about two minutes, and the newer kernel's v1 CPU controller is checked through
  # the hybrid one.
  if selected systemd-legacy && { [ "$kernel" = "${VM_KERNELS[0]%% *}" ] || [ -n "$only" ]; }; then
    boot_and_report systemd-legacy "$v1_initrd" "$VM_LEGACY_APPEND" "$SYSTEMD_LIMIT"
  fi
}

# What a panic left on console log $1: the panic line and the faulting code, on one line.
panic_trace() {
  tr -d '\r' <"$1" | grep -E 'Kernel panic|^ *(RIP|Code): |^ *(int3|invalid opcode|general protection)' |
    head -4 | sed 's/^ *//' | paste -sd '|' | sed 's/|/ | /g'
}

# Boots VM $only $repeat times through the short check on the kernel of the moment; one verdict
# per boot, each boot's time, and the count of failed boots. No boot is tried again: a boot that
# fails counts.
repeat_vm() {
  local initrd=$scratch/repeat.initrd log=$scratch/repeat.log append limit n start ms why fails=0
  case $only in
    systemd*)
      vm_systemd_initrd "$initrd" "$tool" "$VM_DIR/guest/first_quota.sh"
      limit=$SYSTEMD_LIMIT
      ;;
    *)
      small_initrd "$initrd" "$VM_DIR/guest/first_quota.sh"
      limit=$SMALL_LIMIT
      ;;
  esac
  case $only in
    systemd) append=$VM_SYSTEMD_APPEND ;;
    systemd-hybrid) append=$VM_HYBRID_APPEND ;;
    systemd-legacy) append=$VM_LEGACY_APPEND ;;
    *) append="quiet orvane.layout=$only" ;;
  esac
  for n in $(seq "$repeat"); do
    start=$(vm_now_ms)
    why=
    if vm_boot "$VM_KERNEL" "$initrd" "$append" "$limit" "$log"; then
      tr -d '\r' <"$log" | grep -q "^${VM_MARKER}0\$" ||
        why="the short check failed: $(tr -d '\r' <"$log" | grep -E '^orvane-vm: (FAIL|done)' | head -1)"
    else
      why=$VM_WHY
      tr -d '\r' <"$log" | grep -q 'Kernel panic' && why="$why; $(panic_trace "$log")"
    fi
    ms=$(($(vm_now_ms) - start))
    if [ -z "$why" ]; then
      echo "PASS [$kernel] $only boot $n of $repeat ($ms ms)"
    else
      echo "FAIL [$kernel] $only boot $n of $repeat ($ms ms): $why"
      fails=$((fails + 1))
      vm_log "$kernel $only boot $n: last lines of the console:"
      tr -d '\r' <"$log" | tail -40 >&2
    fi
  done
  echo "[$kernel] $only: $fails of $repeat boots failed"
  failed=$((failed + fails))
}

[ $# -ge 1 ] || usage
tool=$1
only=
only_kernel=
repeat=
shift
while [ $# -gt 0 ]; do
  case "$1:${2:-}" in
    --only:v1 | --only:hybrid | --only:unified | --only:unified-stray-cpu | --only:systemd | \
      --only:systemd-hybrid | --only:systemd-legacy) only=$2 ;;
    --kernel:6.1 | --kernel:6.12) only_kernel=$2 ;;
    --repeat:*)
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
      repeat=$2
      ;;
    *) usage ;;
  esac
  shift 2
done
[ -z "$repeat" ] || [ -n "$only" ] || usage

trap vm_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
preflight
prepare
vm_tmpdir scratch
for entry in "${VM_KERNELS[@]}"; do
  kernel=${entry%% *}
  kernel_selected "$kernel" || continue
  vm_kernel "${entry#* }" || skip_or_fail "could not fetch Debian's cloud kernel ${entry#* }"
  vm_log "kernel $kernel: $(basename "$(dirname "$VM_KERNEL")")"
  if [ -n "$repeat" ]; then
    repeat_vm
    continue
  fi
  small_selected && run_small_vms
  systemd_selected && run_systemd_vms
done
[ -n "$repeat" ] || echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

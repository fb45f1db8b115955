#!/usr/bin/env bash
# Runs the tool's checks in virtual machines with real Debian kernels, one per cgroup layout it
# meets, on each kernel of VM_KERNELS (lib.sh): Debian 12's own 6.1 and its 6.12.
#
# Usage, as root:  testing/vm/run.sh TOOL [--only NAME] [--kernel KERNEL] [--jobs J] [--repeat N]
#                  testing/vm/run.sh --prepare
#   TOOL    the statically linked cgroup2orvane to check; a copy of it goes into each VM
#   NAME    one VM only: v1, hybrid, unified, unified-stray-cpu (small busybox VMs, a
#           recording stand-in sudo), or systemd, systemd-hybrid, systemd-legacy (a minimal
#           Debian with systemd as process 1 on the unified, hybrid or legacy cgroup layout,
#           the tool run as an ordinary account through the real sudo); systemd-bench, the
#           unified systemd VM timing add, delete, set-property and daemon-reload with and
#           without 3,000 more units loaded (guest/bench.sh), booted only when named
#   KERNEL  one kernel only: 6.1 or 6.12
#   J       how many VMs boot at once (default: the host's CPUs, at most 4); each VM takes one
#           host CPU (lib.sh says why its emulator runs on one thread)
#   N       with --only: boots that VM N times on each selected kernel through a short check
#           instead of its checks (guest/first_quota.sh: every CPU busy, then the first CFS
#           quota of the boot, which makes the kernel patch its own code, then the quota lifted
#           and set again 20 times), and counts the boots that failed: how a VM that fails now
#           and then for reasons outside the tool is measured. No failed boot is tried again.
#           ORVANE_VM_ACCEL=tcg,thread=multi (with --jobs 1) boots as the runner once did, to
#           see the race that lib.sh keeps away.
#   --prepare  only fetches every kernel and builds every image into the cache, booting
#           nothing, so that a later run finds them there (scripts/test runs it beside the
#           stages before the VMs')
#
# Prints "PASS [kernel] name" or "FAIL [kernel] name: why" for each check, in the same order
# however many VMs boot at once, then "N passed, N failed", and exits 1 on any failure; with
# --repeat, one verdict per boot, then "[kernel] name: F of N boots failed" for each kernel.
# Progress, timings and what the VMs said go to standard error, each VM's when it ends.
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
SMALL_LIMIT=120 # seconds a small VM may take, boot to power-off
# The same for the systemd VMs. With the emulator on one thread, the unified one takes near six
# minutes, the hybrid and legacy ones, with a tool run through the real sudo at every step, near
# fifteen: the limit is there for a VM that hangs, not for one that is slow.
SYSTEMD_LIMIT=1500
# The bench reloads systemd with 3,000 more units a dozen times, over a minute each.
BENCH_LIMIT=2400

passed=0
failed=0
scratch=
kernel=             # the short name of the kernel of the moment, in every verdict
declare -A kernels  # short name of a kernel: its bzImage
workers=()          # the pids of the subshells that boot VMs

usage() {
  echo "usage: $0 TOOL [--only v1|hybrid|unified|unified-stray-cpu|systemd|systemd-hybrid|systemd-legacy|systemd-bench] [--kernel 6.1|6.12] [--jobs J] [--repeat N]" >&2
  echo "       $0 --prepare" >&2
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

# Checks what must be there before anything is built: root, and the Debian packages.
host_preflight() {
  [ "$(id -u)" -eq 0 ] || skip_or_fail "the VM checks need root (apt-get, chroot, device nodes)"
  vm_ensure_host || skip_or_fail "could not install ${VM_HOST_PACKAGES[*]}"
}

# The same, and the tools that go into the VMs, before anything is booted.
preflight() {
  host_preflight
  [[ -f $tool && -x $tool ]] || skip_or_fail "no tool binary at $tool"
  if ldd "$tool" 2>&1 | grep -q '=>'; then skip_or_fail "$tool is not linked statically"; fi
  [[ -x $(dirname "$tool")/cgroup2orvane-status ]] ||
    skip_or_fail "no cgroup2orvane-status beside $tool (the systemd VMs check it too)"
  [[ -x $(dirname "$tool")/cgroup2orvane-sudoers ]] ||
    skip_or_fail "no cgroup2orvane-sudoers beside $tool (it installs the systemd VMs' drop-in)"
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

# Boots VM $1 from initrd $2 with kernel arguments $3 for at most $4 seconds and reports. A VM
# is booted once: with the emulator on one thread (lib.sh), a panic is the kernel's or the
# tool's, and fails the run with its trace.
boot_and_report() {
  local vm=$1 log start
  log=$scratch/$kernel-$vm.log
  start=$(vm_now_ms)
  if vm_boot "$VM_KERNEL" "$2" "$3" "$4" "$log"; then
    vm_log "$kernel $vm: booted, checked and powered off in $(($(vm_now_ms) - start)) ms"
    report "$vm" "$log"
  else
    if tr -d '\r' <"$log" | grep -q 'Kernel panic'; then
      echo "FAIL [$kernel] $vm boot: $VM_WHY; $(panic_trace "$log")"
    else
      echo "FAIL [$kernel] $vm boot: $VM_WHY"
    fi
    failed=$((failed + 1))
    vm_log "$kernel $vm: last lines of the console:"
    tr -d '\r' <"$log" | tail -25 >&2
  fi
}

# Builds initrd $1 of the small VMs, with check script $2.
small_initrd() {
  local run
  vm_tmpdir run
  vm_run_archive "$run/run.cpio.zst" "$tool" opt/orvane/cgroup2orvane 0755 \
    "$2" opt/orvane/check.sh 0755 \
    "$VM_ROOT/testing/assert.sh" opt/orvane/assert.sh 0644 \
    "$VM_ROOT/testing/sample_instance.sh" opt/orvane/sample_instance.sh 0644 \
    "$VM_ROOT/scripts/lib/instance.sh" opt/orvane/instance.sh 0644
  vm_initrd "$1" "$VM_SMALL_BASE" ${VM_MODULES:+"$VM_MODULES"} "$run/run.cpio.zst"
}

# The initrds of kernel $kernel (VM_MODULES set for it) that the selected VMs boot, in
# $scratch/$kernel: with --repeat, the short check's; else each kind's own checks.
make_initrds() {
  local dir=$scratch/$kernel
  mkdir -p "$dir"
  if [ -n "$repeat" ]; then
    case $only in
      systemd*) vm_systemd_initrd "$dir/repeat.initrd" "$tool" "$VM_DIR/guest/first_quota.sh" ;;
      *) small_initrd "$dir/repeat.initrd" "$VM_DIR/guest/first_quota.sh" ;;
    esac
    return
  fi
  small_selected && small_initrd "$dir/small.initrd" "$VM_DIR/guest/small.sh"
  selected systemd && vm_systemd_initrd "$dir/systemd.initrd" "$tool" "$VM_DIR/guest/systemd.sh"
  [ "$only" != systemd-bench ] || vm_systemd_initrd "$dir/bench.initrd" "$tool" "$VM_DIR/guest/bench.sh"
  if selected systemd-hybrid || selected systemd-legacy; then
    vm_systemd_initrd "$dir/systemd-v1.initrd" "$tool" "$VM_DIR/guest/systemd-v1.sh"
  fi
  return 0
}

# The boots of this run, one "KERNEL VM" line each (with --repeat, "KERNEL VM N"), in the order
# of their verdicts.
boots() {
  local entry vm n
  for entry in "${VM_KERNELS[@]}"; do
    kernel_selected "${entry%% *}" || continue
    if [ -n "$repeat" ]; then
      for n in $(seq "$repeat"); do echo "${entry%% *} $only $n"; done
      continue
    fi
    for vm in "${SMALL_VMS[@]}" systemd systemd-hybrid systemd-legacy systemd-bench; do
      selected "$vm" || continue
      [ "$vm" != systemd-bench ] || [ "$only" = systemd-bench ] || continue
      # The legacy layout boots on Debian's own kernel only, unless asked for by name: each of
      # these boots takes about six minutes, and the newer kernel's v1 CPU controller is checked
      # through the hybrid one.
      if [ "$vm" = systemd-legacy ] && [ "${entry%% *}" != "${VM_KERNELS[0]%% *}" ] && [ -z "$only" ]; then
        continue
      fi
      echo "${entry%% *} $vm"
    done
  done
}

# What a panic left on console log $1, on one line: the oops, where the kernel was, the panic.
panic_trace() {
  tr -d '\r' <"$1" | grep -E 'Oops: |RIP: 0010:|Kernel panic' | sed 's/^\[ *[0-9.]*\] //' |
    awk '!seen[$0]++' | head -3 | paste -sd '|' | sed 's/|/; /g'
}

# Boot $3 of VM $1 through the short check, from initrd $2 with kernel arguments $4 for at most
# $5 seconds: one verdict, with the boot's time. It is never tried again: a boot that fails counts.
repeat_boot() {
  local vm=$1 log=$scratch/$kernel-$1-$3.log start ms why=
  start=$(vm_now_ms)
  if vm_boot "$VM_KERNEL" "$2" "$4" "$5" "$log"; then
    tr -d '\r' <"$log" | grep -q "^${VM_MARKER}0\$" ||
      why="the short check failed: $(tr -d '\r' <"$log" | grep -E '^orvane-vm: (FAIL|done)' | head -1)"
  else
    why=$VM_WHY
    tr -d '\r' <"$log" | grep -q 'Kernel panic' && why="$why; $(panic_trace "$log")"
  fi
  ms=$(($(vm_now_ms) - start))
  if [ -z "$why" ]; then
    echo "PASS [$kernel] $vm boot $3 of $repeat ($ms ms)"
    vm_log "$kernel $vm boot $3: came through in $ms ms"
  else
    echo "FAIL [$kernel] $vm boot $3 of $repeat ($ms ms): $why"
    vm_log "$kernel $vm boot $3: last lines of the console:"
    tr -d '\r' <"$log" | tail -40 >&2
  fi
  rm -f "$log" "$log.qemu"
}

# Boots KERNEL VM [N], one line of boots: the VM's checks, or with N its Nth short check.
boot() {
  local vm=$2 dir=$scratch/$1 append limit=$SYSTEMD_LIMIT initrd
  kernel=$1
  VM_KERNEL=${kernels[$kernel]}
  case $vm in
    systemd) append=$VM_SYSTEMD_APPEND initrd=$dir/systemd.initrd ;;
    systemd-hybrid) append=$VM_HYBRID_APPEND initrd=$dir/systemd-v1.initrd ;;
    systemd-legacy) append=$VM_LEGACY_APPEND initrd=$dir/systemd-v1.initrd ;;
    systemd-bench) append=$VM_SYSTEMD_APPEND initrd=$dir/bench.initrd limit=$BENCH_LIMIT ;;
    *) append="quiet orvane.layout=$vm" initrd=$dir/small.initrd limit=$SMALL_LIMIT ;;
  esac
  if [ $# -ge 3 ]; then
    repeat_boot "$vm" "$dir/repeat.initrd" "$3" "$append" "$limit"
  else
    boot_and_report "$vm" "$initrd" "$append" "$limit"
  fi
}

# One of the VM-booting subshells: takes the boots of list $scratch/boots, longest first, one at
# a time (a boot is taken by making its claim folder), its verdicts and its progress each into a
# file of its own, the progress shown when the boot ends.
worker() {
  local i words
  VM_TMP=()
  trap vm_cleanup EXIT
  trap 'exit 143' TERM
  for i in "${claim_order[@]}"; do
    mkdir "$scratch/claim.$i" 2>/dev/null || continue
    read -r -a words < <(sed -n "$((i + 1))p" "$scratch/boots")
    boot "${words[@]}" >"$scratch/out.$i" 2>"$scratch/err.$i"
    cat "$scratch/err.$i" >&2
  done
}

# Ends the VM-booting subshells, then what this shell made.
cleanup() {
  local pid
  for pid in "${workers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${workers[@]}"; do wait "$pid" 2>/dev/null || true; done
  workers=()
  vm_cleanup
}

[ $# -ge 1 ] || usage
tool=$1
only=
only_kernel=
repeat=
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
if [ "$tool" = --prepare ]; then
  [ $# -eq 1 ] || usage
  trap vm_cleanup EXIT
  trap 'exit 143' TERM
  host_preflight
  prepare
  exit 0
fi
shift
while [ $# -gt 0 ]; do
  case "$1:${2:-}" in
    --only:v1 | --only:hybrid | --only:unified | --only:unified-stray-cpu | --only:systemd | \
      --only:systemd-hybrid | --only:systemd-legacy | --only:systemd-bench) only=$2 ;;
    --kernel:6.1 | --kernel:6.12) only_kernel=$2 ;;
    --jobs:* | --repeat:*)
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
      if [ "$1" = --jobs ]; then jobs=$2; else repeat=$2; fi
      ;;
    *) usage ;;
  esac
  shift 2
done
[ -z "$repeat" ] || [ -n "$only" ] || usage

trap cleanup EXIT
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
  kernels[$kernel]=$VM_KERNEL
  make_initrds
done
boots >"$scratch/boots"
# The longest boots are taken first, so that the VMs booting at once end close together: the
# hybrid and legacy systemd VMs (minutes each), then the unified one, then the small ones.
mapfile -t claim_order < <(awk '{ print ($2 ~ /^systemd-/ ? 0 : $2 == "systemd" ? 1 : 2), NR - 1 }' "$scratch/boots" |
  sort -s -k1,1n | cut -d' ' -f2)
for _ in $(seq "$jobs"); do
  worker &
  workers+=($!)
done
for pid in "${workers[@]}"; do wait "$pid" || true; done
workers=()
# Verdicts in the order of the boots; a boot that gave none (its subshell was ended) fails.
i=0
last=
fails=0
while read -r boot_kernel boot_vm boot_n; do
  out=$scratch/out.$i
  i=$((i + 1))
  if [ -n "$repeat" ] && [ "$boot_kernel" != "$last" ]; then
    [ -z "$last" ] || echo "[$last] $only: $fails of $repeat boots failed"
    fails=0
  fi
  last=$boot_kernel
  grep -qE '^(PASS|FAIL) ' "$out" 2>/dev/null ||
    echo "FAIL [$boot_kernel] $boot_vm${boot_n:+ boot $boot_n}: no verdict from its boot" >"$out"
  cat "$out"
  passed=$((passed + $(grep -c '^PASS ' "$out" || true)))
  fails=$((fails + $(grep -c '^FAIL ' "$out" || true)))
  failed=$((failed + $(grep -c '^FAIL ' "$out" || true)))
done <"$scratch/boots"
if [ -n "$repeat" ]; then
  echo "[$last] $only: $fails of $repeat boots failed"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]

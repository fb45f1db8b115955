# Boots real Debian kernels under QEMU for the VM checks: host set-up, kernel, cached initramfs images, boot. Sourced, not run.
# shellcheck shell=bash disable=SC2034 # the VM_ results are read by the scripts that source this

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VM_ROOT=$(cd "$VM_DIR/../.." && pwd)
# shellcheck source=scripts/lib/packages.sh
. "$VM_ROOT/scripts/lib/packages.sh"
# shellcheck source=scripts/lib/account.sh
. "$VM_ROOT/scripts/lib/account.sh"
VM_CACHE=${ORVANE_VM_CACHE:-/var/cache/cgroup2orvane-vm}
VM_CPUS=2
VM_MEMORY=1024
# The emulator runs both CPUs of a VM on one thread, in turns. With a thread per CPU, one CPU can
# go on running its translation of kernel code that another CPU has just patched (the kernel
# rewrites its own code as it runs: static keys, such as the one the first CFS quota of a boot
# turns on), and the kernel dies on a half-patched instruction or on the int3 of a patch already
# done; Debian's 6.12 did, now and then (run.sh --repeat counts it). The guest still has two
# CPUs, and its clocks run at the host's pace, so the CPU use the checks measure is the same;
# a VM costs one host CPU, and run.sh boots several at once instead. ORVANE_VM_ACCEL=
# tcg,thread=multi brings the race back, to measure it.
VM_ACCEL=${ORVANE_VM_ACCEL:-tcg,thread=single}
VM_MARKER='orvane-vm: done status='
VM_HOST_PACKAGES=(qemu-system-x86 busybox-static bash-static mmdebstrap cpio zstd util-linux kmod)
VM_ROOT_PACKAGES=(systemd systemd-sysv dbus sudo procps bash kmod)

VM_TMP=()       # scratch folders removed by vm_cleanup
VM_QEMU_PID=    # the `timeout` running the VM of the moment
VM_WHY=         # why the last vm_boot failed

# What the kernel must have: "OPTION MODULE", MODULE "-" when it must be built in.
VM_KERNEL_NEEDS=(
  "CGROUPS -" "CGROUP_SCHED -" "FAIR_GROUP_SCHED -" "CFS_BANDWIDTH -" "TMPFS -" "DEVTMPFS -"
  "BLK_DEV_INITRD -" "RD_ZSTD -" "SERIAL_8250_CONSOLE -" "SERIAL_8250 8250"
  "BINFMT_SCRIPT binfmt_script" "UNIX unix" "PROC_FS -" "SYSFS -"
  "AUTOFS_FS autofs4" # systemd loads it at start and complains when it cannot
)

vm_log() { printf 'vm: %s\n' "$*" >&2; }

vm_now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Makes a scratch folder under $2 (default /tmp), removed by vm_cleanup; its path goes into
# the variable named $1 (not through $(...), whose subshell would lose the clean-up list).
vm_tmpdir() {
  local _vm_dir
  _vm_dir=$(mktemp -d "${2:-/tmp}/cgroup2orvane-vm.XXXXXX")
  VM_TMP+=("$_vm_dir")
  printf -v "$1" '%s' "$_vm_dir"
}

# Ends the VM this shell started, if any, and removes the scratch folders.
vm_cleanup() {
  if [ -n "$VM_QEMU_PID" ]; then
    kill -TERM "$VM_QEMU_PID" 2>/dev/null || true
    wait "$VM_QEMU_PID" 2>/dev/null || true
    VM_QEMU_PID=
  fi
  local dir
  for dir in "${VM_TMP[@]}"; do rm -rf "$dir"; done
  VM_TMP=()
}

vm_ensure_host() { ensure_packages --no-install-recommends "${VM_HOST_PACKAGES[@]}"; }

# "package version" lines for the versions apt would install of packages "$@" (one call: it is slow).
vm_candidates() { apt-cache policy "$@" 2>/dev/null | awk '/^[^ ]/ { p = $1 } /^  Candidate:/ { print p, $2 }'; }

# The version apt would install of package $1 (empty when unknown).
vm_candidate() { vm_candidates "$1" | awk '$2 != "(none)" { print $2 }'; }

vm_hash() { sha256sum | cut -c1-16; }

# Whether function $1 comes from this library or the scripts' shared ones, not from the
# script that sources them: only those may go into an image.
vm_library_function() {
  local file
  file=$(shopt -s extdebug && declare -F "$1" | cut -d' ' -f3-)
  case $file in */testing/vm/lib.sh | testing/vm/lib.sh | *scripts/lib/*.sh) return 0 ;; esac
  return 1
}

# The definitions of functions "$@" and of every function of the libraries they call, each
# once, in a fixed order: what goes into an image, for its cache key.
vm_definitions() {
  local -A seen=()
  local queue=("$@") name word
  while [ ${#queue[@]} -gt 0 ]; do
    name=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "${seen[$name]:-}" ] && continue
    seen[$name]=1
    declare -f "$name"
    for word in $(declare -f "$name" | tail -n +2 | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | LC_ALL=C sort -u); do
      [ -z "${seen[$word]:-}" ] && vm_library_function "$word" && queue+=("$word")
    done
  done
}

# Runs "$@" holding the cache lock, so that parallel runs build each image once; what an
# interrupted build left behind is removed first, and the scratch of this one at its end.
vm_locked() {
  mkdir -p "$VM_CACHE"
  (
    VM_TMP=()
    trap vm_cleanup EXIT
    trap 'exit 130' INT TERM
    flock 9
    rm -rf "$VM_CACHE"/cgroup2orvane-vm.*
    "$@"
  ) 9>"$VM_CACHE/.lock"
}

# Sets the variable named $1 to the image $VM_CACHE/$2-KEY.cpio.zst, KEY being a hash of
# what comes on standard input (what the image is made of), and builds it with function $3
# when the cache does not hold it yet.
vm_cached_image() {
  local _vm_image
  _vm_image=$VM_CACHE/$2-$(vm_hash).cpio.zst
  [ -f "$_vm_image" ] || vm_locked "$3" "$_vm_image" || return 1
  printf -v "$1" '%s' "$_vm_image"
}

# Keeps only the newest cache entry of a kind: removes the siblings of $1 matching $2.
vm_prune() {
  local keep=$1 entry
  for entry in "$(dirname "$keep")"/$2; do
    [ "$entry" = "$keep" ] || rm -rf "$entry"
  done
}

# Packs folder $1 as a zstd-compressed newc cpio archive $2; owners kept unless $3 is "root".
vm_pack() {
  local owner=()
  [ "${3:-}" = root ] && owner=(-R 0:0)
  (cd "$1" && find . -mindepth 1 -print0 | LC_ALL=C sort -z |
    cpio --null -o -H newc --quiet "${owner[@]}") | zstd -q -T0 -9 >"$2.part"
  mv "$2.part" "$2"
}

vm_console_node() { [ -e "$1/dev/console" ] || { mkdir -p "$1/dev" && mknod -m 600 "$1/dev/console" c 5 1; }; }

# --- kernel ------------------------------------------------------------------

# The cloud kernels the VM checks boot: a short name, and the package that always depends on
# the newest kernel of that line. The first is the one Debian 12 installs.
VM_KERNELS=(
  "6.1 linux-image-cloud-amd64"
  "6.12 linux-image-6.12-cloud-amd64"
)

# The versioned kernel package that package $1 (of VM_KERNELS) depends on.
vm_kernel_package() {
  apt-cache show --no-all-versions "$1" 2>/dev/null |
    sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p' | head -1
}

# Sets VM_KERNEL (the bzImage) and VM_MODULES (an archive of modules to load, or empty) for
# the kernel that package $1 (of VM_KERNELS) depends on.
vm_kernel() {
  local meta=$1 pkg version dir
  pkg=$(vm_kernel_package "$meta")
  [ -n "$pkg" ] || { apt_update_once && pkg=$(vm_kernel_package "$meta"); }
  [ -n "$pkg" ] || { vm_log "no $meta in the apt sources"; return 1; }
  version=$(vm_candidate "$pkg")
  dir=$VM_CACHE/kernel/$meta/${pkg}_$version-$( {
    printf '%s\n' "${VM_KERNEL_NEEDS[@]}"
    vm_definitions vm_fetch_kernel vm_kernel_modules vm_add_module
  } | vm_hash)
  [ -f "$dir/vmlinuz" ] || vm_locked vm_fetch_kernel "$pkg" "$version" "$dir" || return 1
  VM_KERNEL=$dir/vmlinuz
  VM_MODULES=
  [ -f "$dir/modules.cpio.zst" ] && VM_MODULES=$dir/modules.cpio.zst
  return 0
}

# Downloads and unpacks kernel package $1 version $2 into cache folder $3, the only entry of
# its folder (one per kernel line); never installs it.
vm_fetch_kernel() {
  local pkg=$1 version=$2 dest=$3 tmp start
  [ -f "$dest/vmlinuz" ] && return 0
  start=$(vm_now_ms)
  mkdir -p "$(dirname "$dest")"
  vm_tmpdir tmp "$VM_CACHE"
  (cd "$tmp" && apt-get download -qq -o APT::Sandbox::User=root "$pkg=$version" >&2) ||
    { apt_update_once && (cd "$tmp" && apt-get download -qq -o APT::Sandbox::User=root "$pkg=$version" >&2); } ||
    return 1
  dpkg-deb -x "$tmp"/*.deb "$tmp/x"
  mkdir -p "$tmp/out"
  cp "$tmp"/x/boot/vmlinuz-* "$tmp/out/vmlinuz"
  cp "$tmp"/x/boot/config-* "$tmp/out/config"
  vm_kernel_modules "$tmp/x" "$tmp/out" || return 1
  rm -rf "$dest"
  mv "$tmp/out" "$dest"
  rm -rf "$tmp"
  vm_prune "$dest" "*"
  vm_log "kernel $pkg $version unpacked in $(($(vm_now_ms) - start)) ms"
}

# Checks the kernel unpacked in $1 for VM_KERNEL_NEEDS; modules it needs go into $2/modules.cpio.zst.
vm_kernel_modules() {
  local unpacked=$1 out=$2 need option module value kver stage
  kver=$(basename "$(echo "$unpacked"/lib/modules/*)")
  stage=$unpacked/stage
  for need in "${VM_KERNEL_NEEDS[@]}"; do
    read -r option module <<<"$need"
    value=$(sed -n "s/^CONFIG_$option=//p" "$out/config")
    case "$value:$module" in
      y:*) ;;
      m:-) vm_log "kernel: CONFIG_$option is a module but must be built in" && return 1 ;;
      m:*) vm_add_module "$unpacked" "$kver" "$stage" "$module" || return 1 ;;
      *) vm_log "kernel: CONFIG_$option is not set" && return 1 ;;
    esac
  done
  [ -d "$stage" ] || return 0
  cp "$unpacked/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$stage/lib/modules/$kver/"
  depmod -b "$stage" "$kver"
  # Both images have /lib as a link to usr/lib; an archive entry "lib" would replace that link.
  mkdir -p "$stage/usr" && mv "$stage/lib" "$stage/usr/lib"
  vm_pack "$stage" "$out/modules.cpio.zst" root
}

# Copies module $4 and those it depends on from the kernel unpacked in $1 into stage $3.
vm_add_module() {
  local unpacked=$1 kver=$2 stage=$3 name=$4 file dep
  file=$(find "$unpacked/lib/modules/$kver" -name "$name.ko*" -o -name "${name//_/-}.ko*" | head -1)
  [ -n "$file" ] || { vm_log "kernel: no module $name" && return 1; }
  [ -e "$stage/${file#"$unpacked"/}" ] && return 0
  mkdir -p "$stage/$(dirname "${file#"$unpacked"/}")" "$stage/etc/modules-load.d"
  cp "$file" "$stage/${file#"$unpacked"/}"
  for dep in $(modinfo -F depends "$file" | tr ',' ' '); do
    vm_add_module "$unpacked" "$kver" "$stage" "$dep" || return 1
  done
  echo "$name" >>"$stage/etc/modules-load.d/orvane-vm.conf"
}

# --- small busybox image ------------------------------------------------------

# Sets VM_SMALL_BASE: busybox, bash-static as /bin/bash, /init and the check runner.
vm_small_base() {
  vm_cached_image VM_SMALL_BASE small vm_build_small_base < <(
    dpkg-query -W -f='${Version}\n' busybox-static bash-static
    cat "$VM_DIR/guest/init" "$VM_DIR/guest/run-check"
    vm_definitions vm_build_small_base
  )
}

vm_build_small_base() {
  local out=$1 root applet
  [ -f "$out" ] && return 0
  vm_tmpdir root "$VM_CACHE"
  root=$root/root
  mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,usr/lib,usr/local/lib/orvane-vm,proc,sys,dev,tmp,run,etc,opt/orvane}
  ln -s usr/lib "$root/lib"
  cp /bin/busybox "$root/bin/busybox"
  for applet in $(/bin/busybox --list-full); do
    [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
  done
  rm -f "$root/bin/bash" && cp /bin/bash-static "$root/bin/bash"
  install -m 0755 "$VM_DIR/guest/init" "$root/init"
  install -m 0755 "$VM_DIR/guest/run-check" "$root/usr/local/lib/orvane-vm/run-check"
  vm_console_node "$root"
  vm_pack "$root" "$out" root
  vm_prune "$out" "small-*.cpio.zst"
}

# --- systemd image ------------------------------------------------------------

vm_suite() { (. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}"); }

# Sets VM_SYSTEMD_BASE: a minimal Debian root with systemd as /init, keyed by package versions.
vm_systemd_base() {
  [ -n "$(vm_candidate systemd)" ] || apt_update_once
  vm_cached_image VM_SYSTEMD_BASE systemd vm_build_systemd_base < <(
    vm_suite
    vm_candidates "${VM_ROOT_PACKAGES[@]}" libc6 libsystemd0 util-linux libpam-modules
    cat "$VM_DIR/guest/orvane-check.service" "$VM_DIR/guest/run-check" \
      "$VM_ROOT/dist/tmpfiles.d/cgroup2orvane.conf"
    declare -p ORVANE_ACCOUNT ORVANE_GROUP
    vm_definitions vm_build_systemd_base
  )
}

vm_build_systemd_base() {
  local out=$1 tmp start
  [ -f "$out" ] && return 0
  start=$(vm_now_ms)
  vm_tmpdir tmp "$VM_CACHE"
  vm_debootstrap "$tmp/root" "$tmp/mmdebstrap.log" || return 1
  vm_customize_root "$tmp/root" || return 1
  # shellcheck disable=SC2016 # a dpkg-query format, not shell
  chroot "$tmp/root" dpkg-query -W -f='${Package} ${Version}\n' >"${out%.cpio.zst}.versions"
  vm_pack "$tmp/root" "$out"
  rm -rf "$tmp"
  vm_prune "$out" "systemd-*.cpio.zst"
  vm_prune "${out%.cpio.zst}.versions" "systemd-*.versions"
  vm_log "systemd image built in $(($(vm_now_ms) - start)) ms ($(du -h "$out" | cut -f1))"
}

# A minimal Debian root of suite $1 with the packages $2 (comma-separated) in $3, a folder or an
# archive, from the apt sources "${@:5}"; mmdebstrap's log goes to $4, and its end to standard
# error when it fails.
vm_mmdebstrap() {
  local suite=$1 packages=$2 target=$3 log=$4
  shift 4
  mmdebstrap --variant=minbase --include="$packages" \
    --aptopt='APT::Install-Recommends "false"' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    "$suite" "$target" "$@" >"$log" 2>&1 || {
    tail -20 "$log" >&2
    vm_log "mmdebstrap of $suite failed"
    return 1
  }
}

# Builds the root in $1 with mmdebstrap from the host's own Debian sources; its log goes to $2.
vm_debootstrap() {
  local root=$1 log=$2 sources=()
  [ -f /etc/apt/sources.list.d/debian.sources ] && sources=(/etc/apt/sources.list.d/debian.sources)
  local packages
  packages=$(IFS=,; echo "${VM_ROOT_PACKAGES[*]}")
  vm_mmdebstrap "$(vm_suite)" "$packages" "$root" "$log" "${sources[@]}"
}

vm_customize_root() {
  local root=$1
  printf 'orvane-vm\n' >"$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 orvane-vm\n' >"$root/etc/hosts"
  chroot "$root" systemd-machine-id-setup >/dev/null 2>&1
  vm_account_sudoers "$root" || return 1
  vm_boot_units "$root"
  ln -sfn /lib/systemd/systemd "$root/init"
  vm_console_node "$root"
  vm_slim_root "$root"
}

# The ordinary account, whose drop-in the project's own cgroup2orvane-sudoers
# (which each run's archive brings beside the tool, see vm_systemd_initrd)
# installs at every boot, before the checks (a drop-in of the check unit),
# for the cgroup layout that boot has: the one image boots into the unified,
# hybrid and legacy layouts, and the program finds which as on any host, and
# checks the file with the image's visudo.
vm_account_sudoers() {
  local root=$1
  # The group and lock folder as the package makes them, at every boot.
  chroot "$root" groupadd --system "$ORVANE_GROUP"
  install -m 0644 "$VM_ROOT/dist/tmpfiles.d/cgroup2orvane.conf" "$root/etc/tmpfiles.d/cgroup2orvane.conf"
  chroot "$root" useradd --create-home --shell /bin/bash --groups "$ORVANE_GROUP" "$ORVANE_ACCOUNT"
  mkdir -p "$root/etc/systemd/system/orvane-check.service.d"
  printf '[Service]\nExecStartPre=/opt/orvane/cgroup2orvane-sudoers --account %s --install\n' \
    "$ORVANE_ACCOUNT" >"$root/etc/systemd/system/orvane-check.service.d/sudoers.conf"
  # Every command run through sudo, one line each, so that checks can count the steps.
  printf 'Defaults logfile=/var/log/sudo-steps.log, loglinelen=0\n' >"$root/etc/sudoers.d/orvane-vm-log"
  chmod 0440 "$root/etc/sudoers.d/orvane-vm-log"
  chroot "$root" visudo -c -q || { vm_log "visudo rejects the sudoers files"; return 1; }
}

# The one-shot check unit, and no login prompts or first-boot questions on the console.
vm_boot_units() {
  local root=$1
  install -D -m 0755 "$VM_DIR/guest/run-check" "$root/usr/local/lib/orvane-vm/run-check"
  install -m 0644 "$VM_DIR/guest/orvane-check.service" "$root/etc/systemd/system/orvane-check.service"
  chroot "$root" systemctl -q enable orvane-check.service
  chroot "$root" systemctl -q set-default multi-user.target
  chroot "$root" systemctl -q mask serial-getty@ttyS0.service getty@tty1.service \
    systemd-firstboot.service apt-daily.timer apt-daily-upgrade.timer
}

vm_slim_root() {
  local root=$1
  rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/* "$root"/var/cache/debconf/*-old \
    "$root"/var/log/*.log "$root"/var/log/apt/*
}

# --- per-run parts and boot --------------------------------------------------

# Packs an archive $1 of the files given as SOURCE DEST MODE triples, owned by root.
vm_run_archive() {
  local out=$1 stage
  shift
  vm_tmpdir stage
  while [ $# -ge 3 ]; do
    install -D -m "$3" "$1" "$stage/$2"
    shift 3
  done
  vm_pack "$stage" "$out" root
}

# Builds initrd $1 of the systemd VM: the cached root, the static tool $2 with the status
# program and the sudoers writer beside it, and the one-shot script $3, with the project's
# sample instance as the service orvane-sample.service.
vm_systemd_initrd() {
  local out=$1 tool=$2 script=$3 run
  vm_tmpdir run
  vm_run_archive "$run/run.cpio.zst" "$tool" opt/orvane/cgroup2orvane 0755 \
    "$(dirname "$tool")/cgroup2orvane-status" opt/orvane/cgroup2orvane-status 0755 \
    "$(dirname "$tool")/cgroup2orvane-sudoers" opt/orvane/cgroup2orvane-sudoers 0755 \
    "$VM_DIR/guest/status_lib.sh" opt/orvane/status_lib.sh 0644 \
    "$script" opt/orvane/check.sh 0755 \
    "$VM_ROOT/testing/assert.sh" opt/orvane/assert.sh 0644 \
    "$VM_DIR/guest/service_lib.sh" opt/orvane/service_lib.sh 0644 \
    "$VM_ROOT/testing/sample_instance.sh" opt/orvane/sample_instance.sh 0644 \
    "$VM_ROOT/scripts/lib/account.sh" opt/orvane/account.sh 0644 \
    "$VM_ROOT/scripts/lib/instance.sh" opt/orvane/instance.sh 0644 \
    "$VM_DIR/guest/orvane-sample.service" etc/systemd/system/orvane-sample.service 0644 \
    "$VM_DIR/guest/orvane-sample@.service" etc/systemd/system/orvane-sample@.service 0644
  vm_initrd "$out" "$VM_SYSTEMD_BASE" ${VM_MODULES:+"$VM_MODULES"} "$run/run.cpio.zst"
}

# The kernel arguments of the systemd VM, and those that make systemd mount the v1 controllers
# beside its own cgroup2 hierarchy (hybrid) or alone (legacy).
VM_SYSTEMD_APPEND="quiet systemd.show_status=false"
VM_HYBRID_APPEND="$VM_SYSTEMD_APPEND systemd.unified_cgroup_hierarchy=0"
VM_LEGACY_APPEND="$VM_HYBRID_APPEND systemd.legacy_systemd_cgroup_controller=1"

# Concatenates initramfs archives "${@:2}" (later ones win) into $1.
vm_initrd() {
  local out=$1
  shift
  cat "$@" >"$out"
}

# Boots KERNEL with INITRD and APPEND for at most TIMEOUT seconds, the serial console
# going to LOG. Fails, with VM_WHY set, when the console shows no end marker.
vm_boot() {
  local kernel=$1 initrd=$2 append=$3 limit=$4 log=$5 status=0
  : >"$log"
  timeout --kill-after=10 "$limit" qemu-system-x86_64 -machine pc -accel "$VM_ACCEL" \
    -smp "$VM_CPUS" -m "$VM_MEMORY" -nodefaults -display none -no-reboot \
    -serial "file:$log" -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 loglevel=3 $append" </dev/null >"$log.qemu" 2>&1 &
  VM_QEMU_PID=$!
  wait "$VM_QEMU_PID" || status=$?
  VM_QEMU_PID=
  VM_WHY=
  tr -d '\r' <"$log" | grep -q "^$VM_MARKER" && return 0
  case $status in
    0) VM_WHY="the VM stopped without the end marker" ;;
    124 | 137) VM_WHY="no end marker within ${limit}s" ;;
    *) VM_WHY="qemu exited with status $status: $(head -c 300 "$log.qemu")" ;;
  esac
  return 1
}

#!/usr/bin/env bash
# Makes the Debian package from a configured and built tree with CPack and
# checks it: its files, their contents, its control fields, its version, that
# the programs in it are stripped with their symbols kept beside the built
# programs, that they are static PIE with RELRO and immediate binding, that
# the packaged tool and sudoers writer run, that lintian finds no error and
# no warning, and, when run as root, that it installs, that the installed
# tool runs, and that it removes cleanly.
#
#   bash package_test.sh BUILD-DIR SOURCE-DIR
#
# Needs cpack, dpkg-deb, dpkg-query, readelf and lintian. The package is
# installed only when running as root and only when no cgroup2orvane package is
# on the machine already (then the test fails instead, and leaves that package
# alone); it is always removed again, on failure too. Ends with "N passed, M failed" and a
# non-zero status on any failure.
set -u

build=${1:?usage: package_test.sh BUILD-DIR SOURCE-DIR}
source_dir=${2:?usage: package_test.sh BUILD-DIR SOURCE-DIR}
package=cgroup2orvane

# shellcheck source=testing/assert.sh
. "$(dirname "$0")/../testing/assert.sh"
# Ends the run with its closing line, whatever step it stopped at.
finish() {
  summary
  exit
}

# A package of this name in any state but "not installed".
package_present() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || return 1
  [[ -n $status && $status != *not-installed ]]
}

tmp=$(mktemp -d)
installed_here=0
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  local status=$?
  # installed_here is set before dpkg -i, so a half-done install is removed too.
  if ((installed_here)); then
    if ! dpkg -r "$package" >"$tmp/cleanup.log" 2>&1; then
      echo "FAIL  could not remove the package installed by this test:" >&2
      cat "$tmp/cleanup.log" >&2
      status=1
    fi
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

missing=()
for tool in cpack dpkg-deb dpkg-query readelf lintian; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  fail "missing: ${missing[*]} (Debian packages cmake, dpkg, binutils, lintian)"
  finish
fi

# The one place the version is set; the package, its changelog and the manual
# page must all show it.
project_version=$(sed -nE 's/^project\(cgroup2orvane VERSION ([0-9.]+).*/\1/p' "$source_dir/CMakeLists.txt")

# Checked before anything else: an operator's installed copy is never touched.
preexisting=0
if package_present; then
  preexisting=1
  fail "a $package package is installed already; this test will not install over it or remove it" \
    "$(dpkg-query -W -f='${Package} ${Version} ${Status}' "$package" 2>&1)"
fi

# --- the package ---------------------------------------------------------------
if [[ ! -f $build/CPackConfig.cmake ]]; then
  fail "$build/CPackConfig.cmake is missing: is $build a configured build tree?"
  finish
fi
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  fail "cpack -G DEB failed" "$(cat "$tmp/cpack.log")"
  finish
fi
debs=("$tmp"/out/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  fail "cpack made no single .deb" "$(ls -A "$tmp/out")"
  finish
fi
deb=${debs[0]}
pass "cpack -G DEB made $(basename "$deb")"

# --- its files -------------------------------------------------------------------
# The listing's columns: mode, owner/group, size, date, time, path.
dpkg-deb -c "$deb" | awk '{ sub("^\\./", "", $6); print $1, $2, $6 }' >"$tmp/contents"
dpkg-deb -x "$deb" "$tmp/root"

# packaged path (extended regex) ; mode ; the file it must equal, from the source
while IFS=';' read -r path mode original; do
  entry=$(grep -E "^[^ ]+ [^ ]+ ${path}\$" "$tmp/contents")
  if [[ -z $entry ]]; then
    fail "the package has no ${path//\\/}" "$(cat "$tmp/contents")"
    continue
  fi
  read -r got_mode owner name <<<"$entry"
  if [[ $got_mode != "$mode" || $owner != root/root ]]; then
    fail "$name is $got_mode $owner, not $mode root/root"
    continue
  fi
  if [[ -z $original ]]; then
    pass "the package has $name ($mode root/root)"
    continue
  fi
  if [[ $name == *.gz ]]; then
    gzip -dc "$tmp/root/$name" >"$tmp/unpacked"
  else
    cp "$tmp/root/$name" "$tmp/unpacked"
  fi
  # The build writes the version into the files that show it.
  sed "s/@PROJECT_VERSION@/$project_version/g" "$source_dir/$original" >"$tmp/original"
  if cmp -s "$tmp/unpacked" "$tmp/original"; then
    pass "the package has $name ($mode root/root), the same as $original"
  else
    fail "the package's $name differs from $original"
  fi
done <<'FILES'
usr/bin/cgroup2orvane;-rwxr-xr-x;
usr/bin/cgroup2orvane-sudoers;-rwxr-xr-x;
usr/bin/cgroup2orvane-status;-rwxr-xr-x;
usr/share/man/man1/cgroup2orvane-status\.1\.gz;-rw-r--r--;dist/cgroup2orvane-status.1
usr/share/bash-completion/completions/cgroup2orvane-status;-rw-r--r--;dist/cgroup2orvane-status.bash-completion
usr/share/man/man1/cgroup2orvane\.1\.gz;-rw-r--r--;dist/cgroup2orvane.1
usr/share/man/man1/cgroup2orvane-sudoers\.1\.gz;-rw-r--r--;
usr/share/bash-completion/completions/cgroup2orvane;-rw-r--r--;dist/cgroup2orvane.bash-completion
usr/share/doc/cgroup2orvane/README\.md;-rw-r--r--;README.md
usr/share/doc/cgroup2orvane/sudoers\.example;-rw-r--r--;dist/sudoers.d/cgroup2orvane
usr/share/doc/cgroup2orvane/copyright;-rw-r--r--;dist/copyright
usr/share/doc/cgroup2orvane/cgroup2orvane\.rules\.yml;-rw-r--r--;dist/cgroup2orvane.rules.yml
usr/share/doc/cgroup2orvane/changelog\.gz;-rw-r--r--;
usr/share/lintian/overrides/cgroup2orvane;-rw-r--r--;dist/lintian-overrides
usr/lib/tmpfiles\.d/cgroup2orvane\.conf;-rw-r--r--;dist/tmpfiles.d/cgroup2orvane.conf
usr/lib/sysusers\.d/cgroup2orvane\.conf;-rw-r--r--;dist/sysusers.d/cgroup2orvane.conf
FILES

# The manual page's header names the project's version.
th=$(gzip -dc "$tmp/root/usr/share/man/man1/cgroup2orvane.1.gz" 2>/dev/null | grep -m1 '^\.TH ')
if [[ -n $project_version && $th == *" \"cgroup2orvane $project_version\" "* ]]; then
  pass "the manual page shows version $project_version"
else
  fail "the manual page's header does not show version '$project_version'" "$th"
fi

# Each program is stripped; its symbols are in the build tree's .debug file,
# which has the same build ID (the ID gdb looks the symbols up by): the
# packaged program is the one built there.
build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
has_section() { readelf -S -W "$1" 2>/dev/null | grep -qF " $2 "; }
programs=(cgroup2orvane cgroup2orvane-status cgroup2orvane-sudoers)
for program in "${programs[@]}"; do
  unpacked=$tmp/root/usr/bin/$program
  debug_file=$build/$program.debug
  if has_section "$unpacked" .symtab || has_section "$unpacked" .debug_info; then
    fail "the packaged $program is not stripped" "$(readelf -S -W "$unpacked" | grep -E 'symtab|debug')"
  else
    pass "the packaged $program is stripped"
  fi
  id=$(build_id "$unpacked")
  if [[ -n $id && $(build_id "$debug_file") == "$id" ]] && has_section "$debug_file" .debug_info; then
    pass "$debug_file holds the packaged $program's debug symbols (build ID $id)"
  else
    fail "$debug_file is missing, has no .debug_info or another build ID than the packaged $program's" \
      "program: '$id', debug file: '$(build_id "$debug_file")'"
  fi
done
unpacked_tool=$tmp/root/usr/bin/cgroup2orvane

# The programs are built as distributions build theirs, yet each stays one
# self-contained file: static PIE (position independent, with no interpreter
# and no shared library), its relocated data read-only once it has started
# (RELRO, with every symbol bound at start).
# readelf's option ; has or lacks ; extended regex ; what it shows
while IFS=';' read -r option expect pattern what; do
  for program in "${programs[@]}"; do
    readelf "$option" -W "$tmp/root/usr/bin/$program" >"$tmp/readelf" 2>&1
    found=lacks
    grep -qE "$pattern" "$tmp/readelf" && found=has
    if [[ $found == "$expect" ]]; then
      pass "the packaged $program $what"
    else
      fail "not so: the packaged $program $what (readelf $option: it $found /$pattern/)" \
        "$(cat "$tmp/readelf")"
    fi
  done
done <<'ELF'
-h;has;^ +Type: +DYN ;is position independent (ELF type DYN)
-d;has;\(FLAGS_1\) +Flags:.* PIE;is marked a position-independent executable (FLAGS_1 PIE)
-l;lacks;^ +INTERP ;has no interpreter
-d;lacks;\(NEEDED\);needs no shared library
-l;has;^ +GNU_RELRO ;has a read-only-after-relocation segment (GNU_RELRO)
-d;has;\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags:.* NOW;binds every symbol at start (BIND_NOW)
ELF

# The packaged tool runs, without being installed.
if [[ -x $unpacked_tool ]]; then
  "$unpacked_tool" -h >"$tmp/h.out" 2>"$tmp/h.err"
  status=$?
  first=$(head -n 1 "$tmp/h.err")
  if ((status == 0)) && [[ ! -s $tmp/h.out && $first == "Usage of $unpacked_tool:" ]]; then
    pass "the packaged tool prints its usage for -h"
  else
    fail "the packaged tool's -h: status $status, stdout $(wc -c <"$tmp/h.out") bytes" \
      "$(cat "$tmp/h.err")"
  fi
fi

# The packaged sudoers writer writes the shipped example for its account,
# without being installed.
unpacked_writer=$tmp/root/usr/bin/cgroup2orvane-sudoers
if "$unpacked_writer" --account cgroup2orvane --layout unified-systemd --sudo-version 1.9.10 \
  >"$tmp/example" 2>"$tmp/example.err" && cmp -s "$tmp/example" "$source_dir/dist/sudoers.d/cgroup2orvane"; then
  pass "the packaged cgroup2orvane-sudoers writes dist/sudoers.d/cgroup2orvane"
else
  fail "the packaged cgroup2orvane-sudoers does not write dist/sudoers.d/cgroup2orvane" \
    "$(cat "$tmp/example.err")" "$(diff "$tmp/example" "$source_dir/dist/sudoers.d/cgroup2orvane" | head -20)"
fi

# --- its control fields ----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1" 2>/dev/null; }

name=$(field Package)
if [[ $name == "$package" ]]; then
  pass "Package: $package"
else
  fail "Package is '$name', not $package"
fi

depends=$(field Depends)
has_sudo=0
IFS=',' read -ra alternatives <<<"$depends"
for dependency in "${alternatives[@]}"; do
  read -r first _ <<<"$dependency"
  [[ $first == sudo ]] && has_sudo=1
done
if ((has_sudo)); then
  pass "Depends names sudo ($depends)"
else
  fail "Depends does not name sudo: '$depends'"
fi

recommends=$(field Recommends)
if [[ ",$(tr -d ' ' <<<"$recommends")," == *,bash-completion,* ]]; then
  pass "Recommends names bash-completion ($recommends)"
else
  fail "Recommends does not name bash-completion: '$recommends'"
fi

# No other sudoers file than the example: the broad one of old is gone.
if grep -qE ' usr/share/doc/cgroup2orvane/sudoers-' "$tmp/contents"; then
  fail "the package still holds another sudoers file" "$(grep sudoers "$tmp/contents")"
else
  pass "the package's one sudoers file is the example"
fi

version=$(field Version)
if [[ -n $project_version && $version == "$project_version" ]]; then
  pass "Version is the project's, $version"
else
  fail "Version is '$version', the project's is '$project_version'"
fi

# The changelog's newest entry: "cgroup2orvane (VERSION) ...", and its trailer
# " -- MAINTAINER  DATE" names the package's maintainer.
gzip -dc "$tmp/root/usr/share/doc/$package/changelog.gz" >"$tmp/changelog" 2>/dev/null
maintainer=$(field Maintainer)
entry=$(head -n 1 "$tmp/changelog")
trailer=$(grep -m1 '^ -- ' "$tmp/changelog" | sed -E 's/^ -- (.*)  .*/\1/')
if [[ -n $project_version && $entry == "$package ($project_version) "* ]]; then
  pass "the changelog's newest entry is version $project_version"
else
  fail "the changelog's newest entry is not version '$project_version'" "$entry"
fi
if [[ -n $maintainer && $trailer == "$maintainer" ]]; then
  pass "Maintainer and the changelog's trailer name the same, $maintainer"
else
  fail "Maintainer is '$maintainer', the changelog's trailer names '$trailer'"
fi

architecture=$(field Architecture)
if command -v dpkg >/dev/null && [[ $architecture == "$(dpkg --print-architecture)" ]]; then
  pass "Architecture is this machine's, $architecture"
else
  fail "Architecture is '$architecture', not this machine's"
fi

# --- lintian ---------------------------------------------------------------------
# Errors and warnings fail, and so does an override that no longer matches a
# finding (an informational note); the other notes are shown only on failure.
# Its complaint about running as root is no finding.
lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1
status=$?
grep -v '^running with root privileges is not recommended!$' "$tmp/lintian.log" >"$tmp/lintian.out"
if ((status == 0)) && ! grep -qE '^[EW]: |: unused-override ' "$tmp/lintian.out"; then
  pass "lintian reports no error, no warning and no unused override"
else
  fail "lintian reports findings (status $status)" "$(cat "$tmp/lintian.out")"
fi

# --- installing and removing it (root only) --------------------------------------
if (($(id -u) != 0)); then
  echo "note  not root: the package is not installed"
elif ((preexisting)); then
  echo "note  the package is not installed: a $package package is there already"
else
  installed_here=1
  if dpkg -i "$deb" >"$tmp/install.log" 2>&1; then
    pass "dpkg -i installs the package"
    /usr/bin/cgroup2orvane -h >"$tmp/installed-h.txt" 2>&1
    status=$?
    first=$(head -n 1 "$tmp/installed-h.txt")
    if ((status == 0)) && [[ $first == "Usage of /usr/bin/cgroup2orvane:" ]]; then
      pass "the installed /usr/bin/cgroup2orvane -h exits 0 with its usage"
    else
      fail "the installed /usr/bin/cgroup2orvane -h: status $status" "$(cat "$tmp/installed-h.txt")"
    fi
    # The lock folder is there at once, root's and the group's alone.
    if [[ $(stat -c '%a %U %G' /run/lock/cgroup2orvane 2>&1) == "2770 root cgroup2orvane" ]]; then
      pass "dpkg -i makes the lock folder /run/lock/cgroup2orvane, 2770 root:cgroup2orvane"
    else
      fail "the lock folder after dpkg -i" "$(stat -c '%a %U %G' /run/lock/cgroup2orvane 2>&1)"
    fi
    if [[ $(stat -c '%a %U %G' /run/cgroup2orvane 2>&1) == "755 root root" ]]; then
      pass "dpkg -i makes the mark folder /run/cgroup2orvane, 0755 root:root"
    else
      fail "the mark folder after dpkg -i" "$(stat -c '%a %U %G' /run/cgroup2orvane 2>&1)"
    fi
    # The installed program writes the example for the account and layout it names.
    if /usr/bin/cgroup2orvane-sudoers --account cgroup2orvane --layout unified-systemd --sudo-version 1.9.10 \
      >"$tmp/written" 2>&1 && cmp -s "$tmp/written" /usr/share/doc/$package/sudoers.example; then
      pass "the installed cgroup2orvane-sudoers writes the installed sudoers.example"
    else
      fail "the installed cgroup2orvane-sudoers does not write sudoers.example" \
        "$(diff "$tmp/written" /usr/share/doc/$package/sudoers.example | head -20)"
    fi
  else
    fail "dpkg -i failed" "$(cat "$tmp/install.log")"
  fi
  if dpkg -r "$package" >"$tmp/remove.log" 2>&1; then
    installed_here=0
    if package_present || [[ -e /usr/bin/cgroup2orvane || -e /usr/bin/cgroup2orvane-sudoers ]]; then
      fail "dpkg -r left the package or its tool behind"
    else
      pass "dpkg -r removes the package and its tool"
    fi
  else
    fail "dpkg -r failed" "$(cat "$tmp/remove.log")"
  fi
fi

finish

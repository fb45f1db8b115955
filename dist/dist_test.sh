#!/usr/bin/env bash
# Checks the operator-facing files beside this script against the built
# programs: the manual page, the sudoers drop-ins that cgroup2orvane-sudoers
# writes and the ready example among them, and the bash completion; the
# status program's manual page and completion against its --help; and the
# Prometheus alerting rules with their tests.
#
#   bash dist_test.sh PATH-TO-cgroup2orvane PATH-TO-cgroup2orvane-status PATH-TO-cgroup2orvane-sudoers
#
# Needs groff and visudo (Debian: groff-base, sudo); a missing one
# is a failure. Without promtool (Debian: prometheus) the rules are skipped,
# with a line that says so, but under CI=true that is a failure too. Ends
# with "N passed, M failed" and a non-zero status on any failure.
set -u
# visudo lives in /usr/sbin, which an ordinary account's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

usage="usage: dist_test.sh PATH-TO-cgroup2orvane PATH-TO-cgroup2orvane-status PATH-TO-cgroup2orvane-sudoers"
tool=${1:?$usage}
status_program=${2:?$usage}
program=${3:?$usage}
# Absolute: the --install checks run it from another folder.
program=$(realpath -m -- "$program")
here=$(cd "$(dirname "$0")" && pwd)
manpage=$here/cgroup2orvane.1
sudoers=$here/sudoers.d/cgroup2orvane
completion=$here/cgroup2orvane.bash-completion

# shellcheck source=testing/assert.sh
. "$(dirname "$0")/../testing/assert.sh"
# have NAME PACKAGE: true when the command is there, a failure when not.
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  fail "$1 is not installed (Debian package $2)"
  return 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- the tool's own option listing -------------------------------------------
# Lines "  -name type", each followed by "    <TAB>usage text".
names=()
declare -A types=() usages=()
if "$tool" -h >"$tmp/help.out" 2>"$tmp/help.err"; then
  current=
  while IFS= read -r line; do
    if [[ $line =~ ^\ \ -([^[:space:]]+)\ ([a-z]+)$ ]]; then
      current=${BASH_REMATCH[1]}
      names+=("$current")
      types[$current]=${BASH_REMATCH[2]}
    elif [[ -n $current && $line =~ ^[[:space:]]+(.*)$ ]]; then
      usages[$current]=${BASH_REMATCH[1]}
      current=
    fi
  done <"$tmp/help.err"
fi
if ((${#names[@]} > 0)); then
  pass "the tool's -h listing names ${#names[@]} options"
else
  fail "no option found in the output of '$tool -h'" "$(cat "$tmp/help.err" 2>/dev/null)"
fi

# --- (a) the manual page renders without a warning ----------------------------
if have groff groff-base; then
  if out=$(groff -man -ww -z "$manpage" 2>&1) && [[ -z $out ]]; then
    pass "groff -man -ww -z renders the manual page silently"
  else
    fail "groff -man -ww -z complains about the manual page" "$out"
  fi

  # --- (b) the manual page documents exactly the tool's options ---------------
  # Rendered as plain text on very long lines, so that each paragraph is one
  # line: the OPTIONS section then has "       -name type" for each option,
  # and the usage text the tool prints on the line below it.
  groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$manpage" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^[A-Z]/p' | sed 's/[[:space:]]*$//' >"$tmp/options.txt"
  for name in "${names[@]}"; do
    heading="       -$name ${types[$name]}"
    next=$(awk -v h="$heading" 'found { print; exit } $0 == h { found = 1 }' "$tmp/options.txt")
    expected="              ${usages[$name]-}"
    if ! grep -qxF -- "$heading" "$tmp/options.txt"; then
      fail "manual page OPTIONS has no entry '-$name ${types[$name]}'"
    elif [[ $next != "$expected" ]]; then
      fail "manual page: -$name's first line is not the tool's usage text" \
        "tool:   ${usages[$name]-}" "manual: ${next#"${next%%[! ]*}"}"
    else
      pass "manual page documents -$name with the tool's usage text"
    fi
  done
  # And no option that the tool does not have.
  extra=()
  while IFS= read -r line; do
    [[ $line =~ ^\ {7}-([^[:space:]]+) ]] || continue
    [[ -n ${types[${BASH_REMATCH[1]}]+set} ]] || extra+=("-${BASH_REMATCH[1]}")
  done <"$tmp/options.txt"
  if ((${#extra[@]} == 0)) && [[ -s $tmp/options.txt ]]; then
    pass "manual page OPTIONS lists no option the tool lacks"
  else
    fail "manual page OPTIONS is missing or lists options the tool lacks" "${extra[*]-}"
  fi
fi

# --- (c) the sudoers drop-ins of cgroup2orvane-sudoers -------------------------
# What the files allow is tested against the real sudo (dist/sudoers_test.cpp);
# here: that they parse, their shape, the program's refusals, and the
# unit-name rule.

# written NAME ARGUMENT...: the program's output for the ARGUMENTs in
# $tmp/NAME; false, with a failure, when it fails.
written() {
  local name=$1
  shift
  if "$program" "$@" >"$tmp/$name" 2>"$tmp/$name.err" && [[ ! -s $tmp/$name.err ]]; then
    return 0
  fi
  fail "cgroup2orvane-sudoers $* failed" "$(cat "$tmp/$name.err")"
  return 1
}

# Joins the continued lines of a sudoers file and drops its comments.
entries_of() { sed -e '/^#/d' -e ':a' -e '/\\$/{N;s/\\\n *//;ba' -e '}' "$1" | sed '/^$/d'; }

# check_shape FILE ACCOUNT FORM VERSION: the settings the lines depend on, for
# the account and for its commands (!runchroot and !runcwd from sudo 1.9.3 on,
# which older sudo would reject); aliases that list mkdir, rmdir, rm, bash or
# systemctl from both /usr/bin and /bin with the same pattern each, anchored
# in the regex form and free of regular expressions in the wildcard form; one
# alias of them all; one rule that grants it to the account, as root, without
# a password, which in the regex form opens with the guard that a sudo before
# 1.9.10 cannot parse.
check_shape() {
  local file=$1 account=$2 form=$3 version=$4 label entry name commands command
  label="$(basename "$file") ($form form)"
  local -A alias_args=()
  local rule='' user_defaults='' command_defaults='' all='' all_name='' bad=()
  # No regular expression's syntax, but for the "+" of the literal "+cpu"
  # and the "$u" of the mark line's loop (root's bash's own variable): sudo
  # takes an argument for a regular expression only from ^ to $.
  # shellcheck disable=SC2016 # "$" is the pattern's own
  local wildcard_entry='^/(usr/)?bin/(mkdir|rmdir|rm|bash|systemctl) (([^^$()+]|"\+cpu"|\$u)*)$'
  while IFS= read -r entry; do
    case "$entry" in
      "Defaults:$account "*) user_defaults=${entry#* } ;;
      "Defaults!"*)
        all_name=${entry%% *}
        all_name=${all_name#Defaults!}
        command_defaults=${entry#* }
        ;;
      "Cmnd_Alias "*_COMMANDS" = "*) all=${entry#*= } ;;
      "Cmnd_Alias "*)
        name=${entry#Cmnd_Alias }
        name=${name%% =*}
        commands=${entry#*= }
        alias_args[$name]=
        while IFS= read -r command; do
          if [[ $form == regex && $command =~ ^/(usr/)?bin/(mkdir|rmdir|rm|bash|systemctl)\ (\^.*\$)$ ]] ||
            [[ $form == wildcard && $command =~ $wildcard_entry ]]; then
            alias_args[$name]+="${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"$'\n'
          else
            bad+=("$name: $command")
          fi
        done < <(sed 's/, \//\n\//g' <<<"$commands")
        ;;
      "$account ALL = (root) NOPASSWD: "*)
        rule=${entry#*NOPASSWD: }
        # shellcheck disable=SC2016 # "$" is the pattern's own
        if [[ $form == regex ]]; then
          [[ $rule == '!/usr/bin/false ^\.$, '* ]] || bad+=("no guard opens the rule: $entry")
          rule=${rule#*, }
        fi
        ;;
      *) bad+=("unexpected: $entry") ;;
    esac
  done < <(entries_of "$file")
  if ((${#bad[@]} == 0)); then
    pass "$label: every entry is mkdir, rmdir, rm, bash or systemctl with a $form pattern"
  else
    fail "$label: entries of another shape" "${bad[@]}"
  fi
  local want='secure_path="/usr/sbin:/usr/bin:/sbin:/bin", env_reset, !env_keep, !env_check, !env_file, !setenv, !exempt_group, umask=0022, !umask_override, !requiretty'
  case $version in
    1.[0-8].* | 1.9.[0-2]) ;;
    *) want+=', !runchroot, !runcwd' ;;
  esac
  if [[ $user_defaults == "$want" && $command_defaults == "$want" && -n $rule && $all_name == "$rule" ]]; then
    pass "$label: the settings, for the account and for the commands it is granted"
  else
    fail "$label: not the settings for the account and its commands" "want: $want" \
      "account:  $user_defaults" "commands ($all_name): $command_defaults" "granted: $rule"
  fi
  local odd=()
  for name in "${!alias_args[@]}"; do
    [[ $name =~ ^[A-Z][A-Z0-9_]*$ ]] || odd+=("$name: not a sudo alias name")
    mapfile -t both < <(sort <<<"${alias_args[$name]%$'\n'}" | uniq -c | awk '{print $1}' | sort -u)
    [[ ${both[*]} == 2 ]] || odd+=("$name: not each pattern once from /usr/bin and once from /bin")
  done
  if ((${#odd[@]} == 0)); then
    pass "$label: each alias allows each pattern from /usr/bin and /bin alike"
  else
    fail "$label: aliases of another shape" "${odd[@]}"
  fi
  local listed defined
  listed=$(tr -d ' ' <<<"$all" | tr ',' '\n' | sort | paste -sd, -)
  defined=$(printf '%s\n' "${!alias_args[@]}" | sort | paste -sd, -)
  if [[ ${#alias_args[@]} -gt 0 && $listed == "$defined" && $rule == "${all_name:-none}" ]]; then
    pass "$label: one rule grants exactly its ${#alias_args[@]} aliases to $account, as root, NOPASSWD"
  else
    fail "$label: the rule does not grant exactly its aliases to $account" "granted: $rule = $listed" "defined: $defined"
  fi
}

args=()
if have visudo sudo; then
  # The ready example is what the program writes for the account cgroup2orvane,
  # for the layout of the hosts whose sudo reads its form.
  if written example --account cgroup2orvane --layout unified-systemd --sudo-version 1.9.10; then
    if cmp -s "$tmp/example" "$sudoers"; then
      pass "dist/sudoers.d/cgroup2orvane is what cgroup2orvane-sudoers writes for cgroup2orvane"
    else
      fail "dist/sudoers.d/cgroup2orvane differs from what cgroup2orvane-sudoers writes" \
        "$(diff "$tmp/example" "$sudoers" | head -20)"
    fi
  fi

  # name ; account ; form ; arguments after --account, separated by blanks ('' an empty port)
  while IFS=';' read -r name account form arguments; do
    [[ -z $name || $name == '#'* ]] && continue
    eval "args=($arguments)"
    written "$name" --account "$account" "${args[@]}" || continue
    if out=$(visudo -c -f "$tmp/$name" 2>&1); then
      pass "visudo -c accepts the $form form for $account $arguments"
    else
      fail "visudo -c rejects the $form form for $account $arguments" "$out"
    fi
    check_shape "$tmp/$name" "$account" "$form" "${arguments##*--sudo-version }"
    head -n 6 "$tmp/$name" >"$tmp/$name.top"
    if grep -qxF "#   account:      $account" "$tmp/$name.top" &&
      grep -q "^#   sudo version: ${arguments##*--sudo-version } " "$tmp/$name.top"; then
      pass "the $form form for $account names the account and the sudo version at its top"
    else
      fail "the $form form for $account does not name the account and sudo version at its top" \
        "$(cat "$tmp/$name.top")"
    fi
  done <<'FORMS'
any;cgroup2orvane;regex;--layout all --sudo-version 1.9.10
narrowed;orvane-x_1;regex;--layout all --port 8080 --port '' --unit a:b@c.1.service --sudo-version 1.9.13
one;orvane;wildcard;--layout all --port 8080 --unit app.service --sudo-version 1.9.5
three;orvane;wildcard;--layout all --port 8080 --port 8081 --port '' --unit app.service --unit b.service --sudo-version 1.9.9
nounit;orvane;wildcard;--layout all --port 1 --sudo-version 1.8.31
before-runchroot;orvane;wildcard;--layout all --port 1 --unit a.service --sudo-version 1.9.2
runchroot;orvane;wildcard;--layout all --port 1 --unit a.service --sudo-version 1.9.3
FORMS

  # Each layout's lines, in both forms: how many aliases of the v1 CPU
  # group's lines, of the unified hierarchy's group's, and whether any of a
  # service's; what the file says at its top. On a unified host with systemd,
  # no line names a group (a move into /sys/fs/cgroup/orvane_<port> takes a
  # process out of its unit's memory, pids and io limits).
  # layout ; arguments after --account orvane --layout LAYOUT ; v1 group ; unified group ; service
  while IFS=';' read -r layout arguments v1_want unified_want service_want; do
    [[ -z $layout || $layout == '#'* ]] && continue
    eval "args=($arguments)"
    written "layout-$layout" --account orvane --layout "$layout" "${args[@]}" || continue
    v1_got=0 unified_got=0 service_got=no
    while IFS= read -r entry; do
      case $entry in
        "Cmnd_Alias "*_COMMANDS" = "*) ;;
        "Cmnd_Alias "*_GROUP_*" = "*) v1_got=$((v1_got + 1)) ;;
        "Cmnd_Alias "*_UNIFIED_*" = "*) unified_got=$((unified_got + 1)) ;;
        "Cmnd_Alias "*) service_got=yes ;;
      esac
    done < <(entries_of "$tmp/layout-$layout")
    top=$(grep -m 1 '^#   layout: ' "$tmp/layout-$layout")
    if [[ "$v1_got $unified_got $service_got" == "$v1_want $unified_want $service_want" &&
      $top == "#   layout:       $layout ("* ]] && visudo -c -q -f "$tmp/layout-$layout" >/dev/null 2>&1; then
      pass "--layout $layout $arguments: $v1_got v1 group, $unified_got unified group aliases, service lines: $service_got"
    else
      fail "--layout $layout $arguments: want $v1_want v1 group, $unified_want unified group aliases, service lines: $service_want" \
        "got: $v1_got, $unified_got, $service_got; $top"
    fi
  done <<'LAYOUTS'
v1;--sudo-version 1.9.13;8;0;no
v1-systemd;--sudo-version 1.9.13;8;0;yes
unified;--sudo-version 1.9.13;0;8;no
unified-systemd;--sudo-version 1.9.13;0;0;yes
all;--sudo-version 1.9.13;8;8;yes
v1;--port 1 --unit a.service --sudo-version 1.9.5;8;0;no
v1-systemd;--port 1 --unit a.service --sudo-version 1.9.5;8;0;yes
unified;--port 1 --unit a.service --sudo-version 1.9.5;0;8;no
unified-systemd;--port 1 --unit a.service --sudo-version 1.9.5;0;0;yes
all;--port 1 --unit a.service --sudo-version 1.9.5;8;8;yes
# The wildcard form without units: no service line.
v1-systemd;--port 1 --sudo-version 1.9.5;8;0;no
LAYOUTS

  # Two accounts' files at once, in each form, also for account names that a
  # plain upper-casing would make the same ("a-b" and "a_b"), and that "_"
  # kept as it is in alias names would ("a-" and "a_2d": A_2D both).
  for version in 1.9.13 1.9.5; do
    for pair in "a-b a_b" "a- a_2d"; do
      read -r first second <<<"$pair"
      for account in "$first" "$second"; do
        written "pair-$account" --account "$account" --port 1 --unit a.service --sudo-version "$version"
      done
      if out=$(visudo -c -f <(cat "$tmp/pair-$first" "$tmp/pair-$second") 2>&1); then
        pass "visudo -c accepts the drop-ins of $first and $second side by side (sudo $version)"
      else
        fail "the drop-ins of $first and $second clash (sudo $version)" "$out"
      fi
    done
  done

  # Many long unit names: no regular expression past the 1,024 characters
  # sudo matches (each kind of line then spread over several entries), every
  # unit still in one of them.
  args=(--account orvane --layout all --port 8080 --port '' --sudo-version 1.9.13)
  for i in $(seq 25); do args+=(--unit "unit-number-$i-with-a-name-of-forty-chars.service"); done
  if written long "${args[@]}"; then
    longest=$(grep -o ' ^.*\$' "$tmp/long" | awk '{ n = length($0) - 1; if (n > m) m = n } END { print m + 0 }')
    entries=$(grep -c '^  /usr/bin/systemctl .*CPUQuota' "$tmp/long")
    missing=()
    for i in $(seq 25); do
      grep -qF "unit-number-$i-with-a-name-of-forty-chars\\.service" "$tmp/long" || missing+=("$i")
    done
    if ((longest > 0 && longest <= 1024 && entries > 1 && ${#missing[@]} == 0)) &&
      visudo -c -q -f "$tmp/long" >/dev/null 2>&1; then
      pass "25 long units: the longest pattern is $longest characters, the set-property spread over $entries entries, every unit in"
    else
      fail "25 long units: longest pattern $longest, $entries set-property entries, units missing: ${missing[*]-none}"
    fi
  fi

  # The numbers per form, for the notes: one port and one unit; three ports and two units.
  for sizes in "--port 1 --unit a.service" \
    "--port 1 --port 2 --port 3 --unit a.service --unit b.service"; do
    # shellcheck disable=SC2086 # the words hold no blanks
    "$program" --account orvane --layout all --sudo-version 1.9.5 $sizes >"$tmp/size"
    echo "note  wildcard form, $sizes: $(grep -c '^  /' "$tmp/size") entries, $(wc -l <"$tmp/size") lines"
  done
fi

# What the program refuses: nothing written, status 1 with one line on
# standard error, or status 2 with the line then the usage; the line says why,
# so that a row refused for another reason than its own fails.
# arguments | status | the line, after "cgroup2orvane-sudoers: "
while IFS='|' read -r arguments status message; do
  [[ -z $arguments || $arguments == '#'* ]] && continue
  eval "args=($arguments)"
  "$program" "${args[@]}" >"$tmp/refused.out" 2>"$tmp/refused.err"
  got=$?
  lines=$(wc -l <"$tmp/refused.err")
  first=$(head -n 1 "$tmp/refused.err")
  if ((got == status)) && [[ ! -s $tmp/refused.out && $first == "cgroup2orvane-sudoers: $message" ]] &&
    { ((status == 2)) || ((lines == 1)); }; then
    pass "cgroup2orvane-sudoers $arguments: refused (status $status) for its own reason, nothing written"
  else
    fail "cgroup2orvane-sudoers $arguments: status $got (want $status), $(wc -c <"$tmp/refused.out") bytes written" \
      "got:  $first" "want: cgroup2orvane-sudoers: $message"
  fi
done <<'REFUSED'
--account orvane --port 80a --sudo-version 1.9.13|1|--port "80a": a port is digits only (the tool refuses any other); nothing was written
--account orvane --port ' 80' --sudo-version 1.9.13|1|--port " 80": a port is digits only (the tool refuses any other); nothing was written
--account orvane --port 8080 --unit app.socket --sudo-version 1.9.13|1|--unit "app.socket": not one service's own name (NAME.service: letters, digits and "_ @ : -" in parts joined by single dots, not beginning or ending with "-" or "@"); nothing was written
--account orvane --port 8080 --unit 'a b.service' --sudo-version 1.9.13|1|--unit "a b.service": not one service's own name (NAME.service: letters, digits and "_ @ : -" in parts joined by single dots, not beginning or ending with "-" or "@"); nothing was written
--account orvane --sudo-version 1.9.5|1|sudo 1.9.5 matches with wildcards only, which cannot take any port: give each --port; nothing was written
--account orvane --unit app.service --sudo-version 1.9.9|1|sudo 1.9.9 matches with wildcards only, which cannot take any port: give each --port; nothing was written
# "1.9" is a version (1.9.0): refused for the port it lacks, as any before 1.9.10.
--account orvane --sudo-version 1.9|1|sudo 1.9 matches with wildcards only, which cannot take any port: give each --port; nothing was written
--account 'orvane,root' --sudo-version 1.9.13|1|--account "orvane,root": an account name here is a lower-case letter or "_", then lower-case letters, digits, "_" or "-", at most 32 in all; nothing was written
--account ALL --sudo-version 1.9.13|1|--account "ALL": an account name here is a lower-case letter or "_", then lower-case letters, digits, "_" or "-", at most 32 in all; nothing was written
--account '' --sudo-version 1.9.13|1|--account "": an account name here is a lower-case letter or "_", then lower-case letters, digits, "_" or "-", at most 32 in all; nothing was written
--account 'a:b' --sudo-version 1.9.13|1|--account "a:b": an account name here is a lower-case letter or "_", then lower-case letters, digits, "_" or "-", at most 32 in all; nothing was written
--account a.b --sudo-version 1.9.13|1|--account "a.b": an account name here is a lower-case letter or "_", then lower-case letters, digits, "_" or "-", at most 32 in all; nothing was written
--account orvane --port 1 --sudo-version nine|1|--sudo-version "nine": not a version X.Y or X.Y.Z; nothing was written
--account orvane --port 1 --sudo-version 1.9.13.1|1|--sudo-version "1.9.13.1": not a version X.Y or X.Y.Z; nothing was written
--account orvane --port 1 --sudo-version 1|1|--sudo-version "1": not a version X.Y or X.Y.Z; nothing was written
--account orvane --layout v2 --sudo-version 1.9.13|1|--layout "v2": not one of v1, v1-systemd, unified, unified-systemd, all; nothing was written
--account orvane --layout '' --sudo-version 1.9.13|1|--layout "": not one of v1, v1-systemd, unified, unified-systemd, all; nothing was written
--account orvane --layout unified-systemd --port 1 --sudo-version 1.9.5|1|the unified-systemd layout caps services only, which the wildcards of sudo 1.9.5 cannot take any of: give each --unit; nothing was written
--account orvane --layout|2|--layout needs a value
# One unit name too long for any regular expression sudo matches (1,221 characters with it).
--account orvane --layout all --unit "$(printf 'a%.0s' {1..1100}).service" --sudo-version 1.9.13|1|a pattern of 1261 characters for the line "sudo systemctl set-property --runtime <unit> [CPUQuota=<percent>%] [CPUQuotaPeriodSec=<period>us] CPUWeight=<weight>", past the 1024 that sudo matches, even with one port and one unit an entry: give shorter --unit names; nothing was written
--sudo-version 1.9.13|2|--account is required
--account orvane --frobnicate|2|unknown argument "--frobnicate"
--account|2|--account needs a value
REFUSED

# The unit-name rule, for the program's --unit and for the regular
# expression the regex form matches the unit with: <stem>.service, the stem
# parts of [A-Za-z0-9_@:-] joined by single dots, not beginning or ending
# with "-" or "@".
unit_ere=$(entries_of "$sudoers" | sed -n 's|.*= /usr/bin/rmdir \^/run/systemd/system\\\.control/\([^ ]*\)\\\.d\$, .*|\1|p')
# unit ; taken (yes or no)
while IFS=';' read -r unit taken; do
  [[ -z $unit || $unit == '#'* ]] && continue
  program_takes=no
  "$program" --account orvane --layout all --unit "$unit" --sudo-version 1.9.13 >/dev/null 2>&1 && program_takes=yes
  ere_takes=no
  grep -qxE -- "$unit_ere" <<<"$unit" && ere_takes=yes
  if [[ -n $unit_ere && $program_takes == "$taken" && $ere_takes == "$taken" ]]; then
    pass "unit \"$unit\": taken: $taken"
  else
    fail "unit \"$unit\": want $taken, the program says $program_takes, the drop-in's pattern $ere_takes"
  fi
done <<'UNITS'
app.service;yes
a.service;yes
_.service;yes
:.service;yes
app-1_x:y@z.2.service;yes
getty@tty1.service;yes
systemd-journald.service;yes
a.-b.service;yes
a-.b.service;yes
a@.b.service;yes
x-@y.service;yes
0.service;yes
-.service;no
@.service;no
systemd-.service;no
getty@.service;no
user@.service;no
-app.service;no
@app.service;no
.service;no
.app.service;no
app..x.service;no
app.;no
app.service.;no
app;no
app.socket;no
sockets.target;no
anything.at.all;no
app service;no
app/x.service;no
a*.service;no
a?.service;no
a[1].service;no
a\b.service;no
a,b.service;no
a=b.service;no
a#b.service;no
a+b.service;no
a%b.service;no
é.service;no
UNITS

# --- (c2) --install ---------------------------------------------------------------
# As root only, since it writes into /etc/sudoers.d: for an account name of
# this run's own (sudo needs no such account to read the file), whose file is
# taken away again whatever happens. Another account meanwhile holds open,
# and keeps appending a rule to, the file a hand-made recipe would check in
# /tmp, and has planted links where a careless temporary file would go: none
# of it may reach what is installed.
if ((EUID != 0)); then
  info "--install is tried as root only"
elif have visudo sudo; then
  account=orvane-it-$$
  installed=/etc/sudoers.d/cgroup2orvane-$account
  planted=/etc/sudoers.d/orvane-it-planted-$$
  holder=
  # The other account's folder: $tmp is root's alone.
  evil=$(mktemp -d /tmp/orvane-it-evil.XXXXXX)
  # The program as the other account runs it: a copy in a folder made for
  # it, since the tree may sit where only root may enter.
  reachable=$(mktemp -d /tmp/orvane-it-program.XXXXXX)
  cleanup_install() {
    [[ -z $holder ]] || { kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null; }
    rm -f "$installed" "$planted"
    rm -rf "$evil" "$reachable"
  }
  trap 'cleanup_install; rm -rf "$tmp"' EXIT
  # staged: what /etc/sudoers.d holds that the program may have left.
  staged() { find /etc/sudoers.d -maxdepth 1 -name '.cgroup2orvane-sudoers.*' | wc -l; }
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
  install_args=(--account "$account" --port 8080 --unit app.service --sudo-version 1.9.13)

  chown nobody:nogroup "$evil"
  chmod 755 "$reachable"
  install -m 0755 "$program" "$reachable/cgroup2orvane-sudoers"
  for name in cgroup2orvane.sudoers cgroup2orvane-sudoers sudoers "cgroup2orvane-$account"; do
    as_nobody ln -s "$planted" "$evil/$name.tmp"
  done
  # shellcheck disable=SC2016 # the other account's own script
  as_nobody bash -c 'exec 3>>"$1"
    for _ in $(seq 500); do echo "nobody ALL = (ALL) NOPASSWD: ALL" >&3; sleep 0.01; done' \
    _ "$evil/cgroup2orvane.sudoers" &
  holder=$!
  wait_for test -s "$evil/cgroup2orvane.sudoers"
  "$program" "${install_args[@]}" >"$tmp/want"
  (cd "$evil" && TMPDIR=$evil "$program" "${install_args[@]}" --install) >"$tmp/install.out" 2>"$tmp/install.err"
  status=$?
  slurp "$tmp/install.out" said
  expect_eq "--install says what it installed" "$status $said" \
    "0 cgroup2orvane-sudoers: installed $installed"$'\n'
  if cmp -s "$installed" "$tmp/want"; then
    pass "--install puts exactly the drop-in in place, with another account's file held open beside it"
  else
    fail "--install put something else in place" "$(diff "$tmp/want" "$installed" 2>&1 | head -5)"
  fi
  expect_eq "--install: mode 0440, root's" "$(stat -c '%a %U:%G' "$installed" 2>&1)" "440 root:root"
  expect_eq "--install follows no planted link and leaves no file of its own" \
    "$([[ -e $planted || -L $planted ]] && echo planted) $(staged)" " 0"
  if out=$(visudo -c -q 2>&1); then
    pass "visudo -c accepts the whole tree with the installed drop-in"
  else
    fail "visudo -c rejects the tree with the installed drop-in" "$out"
  fi

  # A check that fails: a visudo that rejects everything, first in PATH.
  mkdir "$tmp/stub"
  printf '#!/bin/sh\necho "stub: rejected" >&2\nexit 1\n' >"$tmp/stub/visudo"
  chmod +x "$tmp/stub/visudo"
  cp -p "$installed" "$tmp/before"
  PATH=$tmp/stub:$PATH "$program" --account "$account" --port 9090 --sudo-version 1.9.13 --install \
    >"$tmp/rejected.out" 2>"$tmp/rejected.err"
  status=$?
  slurp "$tmp/rejected.err" said
  expect_eq "--install after a failed check: status 1 and one line" "$status $said" \
    "1 cgroup2orvane-sudoers: visudo -c rejects the drop-in (stub: rejected); $installed was left as it was; nothing was written"$'\n'
  expect_eq "--install after a failed check: the installed file unchanged, no file left" \
    "$(cmp "$tmp/before" "$installed" 2>&1) $(staged)" " 0"
  rm -f "$installed"
  PATH=$tmp/stub:$PATH "$program" "${install_args[@]}" --install >/dev/null 2>&1
  expect_eq "--install after a failed check, with nothing installed before: nothing installed" \
    "$([[ -e $installed ]] && echo installed) $(staged)" " 0"

  # Not root.
  said=$(as_nobody "$reachable/cgroup2orvane-sudoers" "${install_args[@]}" --install 2>&1)
  status=$?
  expect_eq "--install as another account: refused with one line" "$status $said" \
    "1 cgroup2orvane-sudoers: --install writes into /etc/sudoers.d, which only root may: run it as root; nothing was written"
  expect "--install as another account: nothing installed" "$installed exists" test ! -e "$installed"
fi

# --- (d) the bash completion ---------------------------------------------------
# complete_words CUR WORD...: COMPREPLY for the word CUR after the WORDs, sorted, one per line, from a bash that has
# sourced nothing but the completion file.
complete_words() {
  bash --norc --noprofile -c '
    . "$1" || exit 3
    cur=$2
    shift 2
    COMP_WORDS=(cgroup2orvane "$@" "$cur")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _cgroup2orvane || exit 4
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$completion" "$@" | LC_ALL=C sort
  return "${PIPESTATUS[0]}"
}

registered=$(bash --norc --noprofile -c '. "$1" && complete -p cgroup2orvane' _ "$completion" 2>&1)
if [[ $registered == "complete -F _cgroup2orvane cgroup2orvane" ]]; then
  pass "sourcing the completion alone registers _cgroup2orvane"
else
  fail "the completion is not registered as 'complete -F _cgroup2orvane cgroup2orvane'" "$registered"
fi

mkdir -p "$tmp/pids" "$tmp/spaced"
: >"$tmp/pids/inst-8080.pid"
: >"$tmp/spaced/inst 8080.pid"
all=$(printf -- '-%s|' "${names[@]}")
all=${all%|}

# words before the cursor ; the word being completed ; expected, "|"-separated
# @ALL@ is every option of the tool's listing; @TMP@ the scratch folder.
while IFS=';' read -r before cur expected; do
  [[ -z $before$cur$expected || $before == '#'* ]] && continue
  cur=${cur//@TMP@/$tmp}
  expected=${expected//@ALL@/$all}
  expected=${expected//@TMP@/$tmp}
  want=$(tr '|' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort)
  # shellcheck disable=SC2086 # the words before the cursor hold no blanks
  got=$(complete_words "$cur" $before)
  status=$?
  label="completion of '${before:+$before }$cur'"
  if ((status != 0)); then
    fail "$label: the completion function failed (status $status)"
  elif [[ $got == "$want" ]]; then
    pass "$label"
  else
    fail "$label" "want: $(paste -sd'|' - <<<"$want")" "got:  $(paste -sd'|' - <<<"$got")"
  fi
done <<'CASES'
;;@ALL@
;-;@ALL@
;-ac;-action
;-p;-pidFile|-port
;-r;-resource_type
;--c;--control_mode|--cpu_burst|--cpu_nums|--cpu_period
;-x;
-action;;add|delete
-action;d;delete
-action;x;
--action;;add|delete
-control_mode;;quota|share
-control_mode;s;share
-resource_type;;cpu
-port;;
-cpu_nums;;
-port 80 -action;a;add
-action add -control_mode;q;quota
-action add;;@ALL@
-action add;-c;-control_mode|-cpu_burst|-cpu_nums|-cpu_period
-cpu_burst;;
-cpu_period;;
# "-port -action": -action is the port's value, so an option comes next.
-port -action;;@ALL@
-port;-;
# readline splits "-name=value" at the "=".
-action;=;add|delete
-action =;d;delete
-action = add;-p;-pidFile|-port
;-action=d;-action=delete
;-control_mode=;-control_mode=quota|-control_mode=share
# the tool reads no option after "--" or after a word that is not one.
--;-;
-action add extra;-;
-pidFile;@TMP@/pids/;@TMP@/pids/inst-8080.pid
-pidFile;@TMP@/pids/in;@TMP@/pids/inst-8080.pid
-pidFile;@TMP@/pids/x;
-pidFile;@TMP@/spaced/;@TMP@/spaced/inst 8080.pid
CASES

# --- (e) the status program's manual page and completion ------------------------
# The options its --help lists ("  --name ..." lines), each documented and
# completed.
status_options=()
while IFS= read -r line; do
  [[ $line =~ ^\ \ (-h,\ )?(--[a-zA-Z]+) ]] && status_options+=("${BASH_REMATCH[2]}")
done < <("$status_program" --help 2>/dev/null)
status_manpage=$here/cgroup2orvane-status.1
if ((${#status_options[@]} >= 6)); then
  pass "the status program's --help lists ${#status_options[@]} options"
else
  fail "the status program's --help lists too few options" "${status_options[*]-}"
fi
if have groff groff-base; then
  if out=$(groff -man -ww -z "$status_manpage" 2>&1) && [[ -z $out ]]; then
    pass "groff -man -ww -z renders the status program's manual page silently"
  else
    fail "groff -man -ww -z complains about the status program's manual page" "$out"
  fi
  groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$status_manpage" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^[A-Z]/p' >"$tmp/status-options.txt"
  for option in "${status_options[@]}"; do
    if grep -qE "^ {7}(-h, )?$option( |$)" "$tmp/status-options.txt"; then
      pass "the status program's manual page documents $option"
    else
      fail "the status program's manual page OPTIONS has no entry $option"
    fi
  done
fi
# shellcheck source=dist/cgroup2orvane-status.bash-completion
. "$here/cgroup2orvane-status.bash-completion"
COMP_WORDS=(cgroup2orvane-status --)
COMP_CWORD=1
_cgroup2orvane_status
expect_eq "the status completion offers exactly the options of --help" \
  "$(printf '%s\n' "${COMPREPLY[@]}" | sort)" "$(printf '%s\n' "${status_options[@]}" | sort)"
mkdir -p "$tmp/status-pids" && : >"$tmp/status-pids/app-8080.pid"
COMP_WORDS=(cgroup2orvane-status --port 8080 --pidFile "$tmp/status-pids/a")
COMP_CWORD=4
_cgroup2orvane_status
expect_eq "the status completion completes --pidFile with a file" "${COMPREPLY[*]-}" \
  "$tmp/status-pids/app-8080.pid"
# readline splits "--pidFile PORT=FILE" and "--pidFile=FILE" at each "=".
for before in "--pidFile 8080 =" "--pidFile = 8080 =" "-pidFile =" "--port 9 --pidFile 8080 ="; do
  read -ra words <<<"$before"
  COMP_WORDS=(cgroup2orvane-status "${words[@]}" "$tmp/status-pids/a")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _cgroup2orvane_status
  expect_eq "the status completion completes '$before' with a file" "${COMPREPLY[*]-}" \
    "$tmp/status-pids/app-8080.pid"
done
COMP_WORDS=(cgroup2orvane-status --pidFile 8080 "=" "$tmp/status-pids/app-8080.pid" --pr)
COMP_CWORD=5
_cgroup2orvane_status
expect_eq "the status completion offers options after a PORT=FILE" "${COMPREPLY[*]-}" --prometheus

# --- (f) the Prometheus alerting rules ----------------------------------------
rules=$here/cgroup2orvane.rules.yml
rules_test=$here/cgroup2orvane.rules_test.yml
if ! command -v promtool >/dev/null 2>&1; then
  if [[ ${CI-} == true ]]; then
    fail "promtool is not installed (Debian package prometheus): the alerting rules are not checked"
  else
    printf 'SKIP %s\n' "the alerting rules: promtool is not installed (Debian package prometheus)"
  fi
else
  if out=$(promtool check rules "$rules" 2>&1); then
    pass "promtool check rules accepts $(basename "$rules")"
  else
    fail "promtool check rules rejects $(basename "$rules")" "$out"
  fi
  if out=$(promtool test rules "$rules_test" 2>&1); then
    pass "promtool test rules passes $(basename "$rules_test")"
  else
    fail "promtool test rules fails $(basename "$rules_test")" "$out"
  fi
fi

summary

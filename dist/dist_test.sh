#!/usr/bin/env bash
# Checks the operator-facing files beside this script against the built tool:
# the manual page, the sudoers example and the bash completion.
#
#   bash dist_test.sh PATH-TO-cgroup2orvane
#
# Needs groff, visudo and cvtsudoers (Debian: groff-base, sudo); a missing one
# is a failure. Ends with "N passed, M failed" and a non-zero status on any
# failure.
set -u
# visudo lives in /usr/sbin, which an ordinary account's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

tool=${1:?usage: dist_test.sh PATH-TO-cgroup2orvane}
here=$(cd "$(dirname "$0")" && pwd)
manpage=$here/cgroup2orvane.1
sudoers=$here/sudoers.d/cgroup2orvane
broad_sudoers=$here/sudoers.d/cgroup2orvane-broad
completion=$here/cgroup2orvane.bash-completion

. "$(dirname "$0")/test_lib.sh"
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

# --- (c) the sudoers examples --------------------------------------------------
if have visudo sudo; then
  for file in "$sudoers" "$broad_sudoers"; do
    if out=$(visudo -c -f "$file" 2>&1); then
      pass "visudo -c accepts $(basename "$file")"
    else
      fail "visudo -c rejects $(basename "$file")" "$out"
    fi
  done
fi

# The narrow file's shape (what it allows is tested against the real sudo):
# every alias lists mkdir, rmdir or bash from both /usr/bin and /bin with the
# same anchored pattern, never a command with free arguments; and the one rule
# grants every alias, and nothing else, to the placeholder account as root.
declare -A alias_args=()
rule=
while IFS= read -r entry; do
  case "$entry" in
    "Cmnd_Alias "*)
      name=${entry#Cmnd_Alias }
      name=${name%% =*}
      commands=${entry#*= }
      alias_args[$name]=
      while IFS= read -r command; do
        if [[ $command =~ ^/(usr/)?bin/(mkdir|rmdir|bash)\ (\^.*\$)$ ]]; then
          alias_args[$name]+="${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"$'\n'
        else
          fail "$name holds a command without an anchored pattern" "$command"
        fi
      done < <(sed 's/, \//\n\//g' <<<"$commands")
      ;;
    "cgroup2orvane ALL = (root) NOPASSWD: "*) rule=${entry#*NOPASSWD: } ;;
    *) [[ -n $entry ]] && fail "the narrow sudoers file holds an unexpected line" "$entry" ;;
  esac
done < <(sed -e '/^#/d' -e ':a' -e '/\\$/{N;s/\\\n *//;ba' -e '}' "$sudoers")
for name in "${!alias_args[@]}"; do
  mapfile -t both <<<"${alias_args[$name]%$'\n'}"
  if [[ ${#both[@]} -eq 2 && ${both[0]} == "${both[1]}" ]]; then
    pass "$name allows one line, from /usr/bin and /bin alike"
  else
    fail "$name is not one pattern for both paths" "${both[@]}"
  fi
done
granted=$(tr -d ' ' <<<"$rule" | tr ',' '\n' | sort | paste -sd, -)
defined=$(printf '%s\n' "${!alias_args[@]}" | sort | paste -sd, -)
if [[ ${#alias_args[@]} -gt 0 && $granted == "$defined" ]]; then
  pass "the narrow rule grants exactly its ${#alias_args[@]} aliases, as root, NOPASSWD"
else
  fail "the narrow rule does not grant exactly its aliases" "granted: $granted" "defined: $defined"
fi

# What the broad file grants, with aliases expanded: one rule, for the one
# placeholder account, running exactly mkdir, rmdir and bash from /usr/bin and
# /bin as root, without a password.
if have cvtsudoers sudo; then
  want='/bin/bash,/bin/mkdir,/bin/rmdir,/usr/bin/bash,/usr/bin/mkdir,/usr/bin/rmdir'
  rules=$(cvtsudoers -e -f csv "$broad_sudoers" 2>&1 | grep '^rule,' | grep -v '^rule,user,host,')
  pattern='^rule,cgroup2orvane,ALL,root,,"?!authenticate"?,"([^"]*)"$'
  if [[ $(grep -c . <<<"$rules") -eq 1 && $rules =~ $pattern ]]; then
    got=$(tr ',' '\n' <<<"${BASH_REMATCH[1]}" | sort | paste -sd, -)
    if [[ $got == "$want" ]]; then
      pass "the broad sudoers file grants only mkdir, rmdir and bash, as root, NOPASSWD"
    else
      fail "the broad sudoers file grants other commands" "want: $want" "got:  $got"
    fi
  else
    fail "the broad sudoers file is not one NOPASSWD rule for cgroup2orvane as root" "$rules"
  fi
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
;--c;--control_mode|--cpu_nums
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
-action add;-c;-control_mode|-cpu_nums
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

echo "$passed passed, $failed failed"
((failed == 0))

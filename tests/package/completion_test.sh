#!/usr/bin/env bash
# The shell completions of kelvora-cli against the program's --help: every
# option the help names is offered by all three shells; bash's completion
# function (with bash-completion's helpers, as an interactive shell loads it)
# and fish's completer answer partial command lines as a user types them;
# zsh's function parses.
#
#   completion_test.sh PROGRAM FOLDER   (FOLDER holds the generated scripts)
set -uo pipefail

program=$(realpath "$1")
folder=$(realpath "$2")
bash_script=$folder/kelvora-cli
zsh_script=$folder/_kelvora-cli
fish_script=$folder/kelvora-cli.fish

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for script in "$bash_script" "$zsh_script" "$fish_script"; do
  [ -f "$script" ] || { echo "FAIL: no $script" >&2; exit 1; }
done

# --- every option of the help, in every script -----------------------------------

help=$("$program" --help) || { echo "FAIL: $program --help failed" >&2; exit 1; }
mapfile -t options < <(printf '%s\n' "$help" | sed -n '/^Options:$/,/^$/p' |
  grep -oE '^ +(-[A-Za-z0-9], )?--?[A-Za-z0-9][-A-Za-z0-9]*' | grep -oE -- '--?[A-Za-z0-9][-A-Za-z0-9]*')
[ "${#options[@]}" -ge 10 ] || fail "only ${#options[@]} options found in the help"

# --- bash ------------------------------------------------------------------------

bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "FAIL: bash-completion is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/media" "$work/more"
touch "$work/lessons.txt" "$work/list.gbk" "$work/m.txt"

# Prints the candidates bash offers for LINE (the cursor at its end), sorted,
# one per line. Words split as bash splits them, "=" being a word of its own.
bash_complete() {
  local line=$1
  (
    cd "$work" || exit 1
    # shellcheck disable=SC1090
    . "$bash_completion"
    # shellcheck disable=SC1090
    . "$bash_script"
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDBREAKS=${COMP_WORDBREAKS:-$' \t\n"'"'"'><=;|&(:'}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kelvora_cli kelvora-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
  )
}

expect_bash() {
  local line=$1 expected=$2 got
  got=$(bash_complete "$line" | paste -sd ' ' -)
  [ "$got" = "$expected" ] || fail "bash: '$line' offered '$got', expected '$expected'"
}

# Options by prefix, a value from a fixed set, file names after an option
# that takes a file (also as --option=value), nothing after a free value.
expect_bash "kelvora-cli --j" "--jobs --json"
expect_bash "kelvora-cli -q --ti" "--timeout"
expect_bash "kelvora-cli --jobs 1" "1 10 11 12 13 14 15 16"
expect_bash "kelvora-cli -a les" "lessons.txt"
expect_bash "kelvora-cli --batch-file l" "lessons.txt list.gbk"
expect_bash "kelvora-cli --downlist=li" "list.gbk"
expect_bash "kelvora-cli --site-host " ""
expect_bash "kelvora-cli --proxy 1" ""

# A dash alone offers exactly the options of the help.
offered=$(bash_complete "kelvora-cli -j -")
listed=$(printf '%s\n' "${options[@]}" | sort)
[ "$offered" = "$listed" ] || fail "bash offers $(echo $offered) for '-', the help names $(echo $listed)"

# A folder after -P (the download folder), never a plain file.
if printf '%s\n' "${options[@]}" | grep -qx -- '-P'; then
  expect_bash "kelvora-cli -P m" "media more"
fi

# --- zsh -------------------------------------------------------------------------

if zsh -n "$zsh_script"; then :; else fail "zsh cannot parse $zsh_script"; fi
head -n 1 "$zsh_script" | grep -qx '#compdef kelvora-cli' || fail "zsh: the first line is not #compdef kelvora-cli"
for option in "${options[@]}"; do
  grep -qE -- "(^|[{,'])${option}[+=]?[,}\[]" "$zsh_script" || fail "zsh: $option is not offered"
done

# --- fish ------------------------------------------------------------------------

# Prints the candidates fish offers for LINE, names only, sorted.
fish_complete() {
  (cd "$work" && fish --no-config -c "source '$fish_script'; complete -C '$1'") | cut -f1 | sort
}
expect_fish() {
  local line=$1 expected=$2 got
  got=$(fish_complete "$line" | paste -sd ' ' -)
  [ "$got" = "$expected" ] || fail "fish: '$line' offered '$got', expected '$expected'"
}
if command -v fish >/dev/null; then
  expect_fish "kelvora-cli --j" "--jobs --json"
  expect_fish "kelvora-cli --jobs 1" "1 10 11 12 13 14 15 16"
  expect_fish "kelvora-cli -a les" "lessons.txt"
  expect_fish "kelvora-cli --site-host " ""
  for option in "${options[@]}"; do
    fish_complete "kelvora-cli -$([ "${option:1:1}" = - ] && echo - || true)" | grep -qx -- "$option" ||
      fail "fish: $option is not offered"
  done
else
  fail "fish is not installed"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "completions: ${#options[@]} options checked in bash, zsh and fish"

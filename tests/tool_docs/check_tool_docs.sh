#!/usr/bin/env bash
# The bash completion against the tool it completes, and the manual page
# against the tool's help.
#   check_tool_docs.sh TOOL COMPLETION_SCRIPT [MANPAGE]
set -uo pipefail
tool="$1" completion="$2" page="${3:-}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Completions of the words given (the last is the one being completed).
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zivudurod
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$tool" "$@" | sort | tr '\n' ' '
}

# words being completed | every word expected | word that must not appear
cases=(
  "ex|export extract |"
  "sta|stats |"
  "--v|--verbose --version |"
  "export --pal|--palette |"
  "export rec.krm --palette i|inferno iron |"
  "-q video rec.krm --palette wh|white-hot |"
  "export rec.krm --contrast p|percentile: plateau |"
  "synth --kind |fusion movie |"
  "export --compression b|best |"
  "info --|--csv --frames --help --jobs --json |--palette"
  "check --|--help --json |--csv"
)
for c in "${cases[@]}"; do
  IFS='|' read -r words expected absent <<<"$c"
  read -r -a argv <<<"$words"
  [[ "$words" == *" " ]] && argv+=("")
  got="$(complete_words "${argv[@]}")"
  [ "$got" = "$expected" ] || fail "completing '$words': got '$got', expected '$expected'"
  [ -n "$absent" ] && [[ " $got " == *" $absent "* ]] && fail "completing '$words' offers $absent"
done

if [ -n "$page" ]; then
  text="$(MANWIDTH=100 man -l "$page" 2>&1)" || fail "man -l $page failed"
  for section in NAME SYNOPSIS OPTIONS SUBCOMMANDS "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$text" || fail "the page has no section $section"
  done
  for sub in $("$tool" --help | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p'); do
    grep -q "^   $sub\$" <<<"$text" || fail "the page has no subsection for $sub"
  done
  grep -q -- "--contrast TEXT=minmax" <<<"$text" || fail "the page lacks the options of export"
  tr -s '[:space:]' ' ' <<<"$text" | grep -Eq "3 when (it|the recording) is damaged" ||
    fail "the page lacks check's exit status"
fi

[ "$failures" -eq 0 ] || exit 1
echo "tool documentation: ${#cases[@]} completions${page:+ and the manual page} as expected"

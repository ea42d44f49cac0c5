#!/usr/bin/env bash
# The bash completion of floptrax, run as bash-completion runs it: the
# options, the nine drive types after -f, and ATR image names in a folder.
#   bash bash_completion_test.bash <floptrax.bash> <bash-completion's bash_completion>
set -uo pipefail

completion=$(realpath "$1")
# bash-completion's functions (_init_completion, _filedir) the completion uses.
# shellcheck source=/dev/null
source "$2"
# shellcheck source=/dev/null
source "$completion"

folder=$(mktemp -d)
trap 'rm -rf -- "$folder"' EXIT
cd "$folder" || exit 1
mkdir games
touch a.atr B.ATR c.txt games/star.atr

failures=0
# What the completion offers for the words of a command line, the last
# being the one completed, sorted and joined by blanks.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _floptrax floptrax "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -s -d ' '
}

types='-f0 -f1 -f2 -f3 -f4 -f5 -f6 -f7 -f8'
options="-b -d $types -n -r"
# The words typed | what is offered
cases=(
  "floptrax -f|$types"
  "floptrax -b -f|$types"
  "floptrax -f3|-f3"
  "floptrax -|--detect --help --report= --version $options"
  "floptrax --|--detect --help --report= --version"
  "floptrax -r -|--detect --report= $options"
  "floptrax GAME.ATR -|--detect --report= $options"
  "floptrax -r --rep|--report="
  "floptrax -r --report=|B.ATR a.atr c.txt games"
  "floptrax -r --report=c|c.txt"
  "floptrax --help |"
  "floptrax -f2 |B.ATR a.atr games"
  "floptrax -b a|a.atr"
  "floptrax games/s|games/star.atr"
  "floptrax games/|games/star.atr"
)
for case in "${cases[@]}"; do
  read -r -a words <<<"${case%%|*}"
  [[ ${case%%|*} == *' ' ]] && words+=('')
  expected=${case#*|}
  got=$(offered "${words[@]}")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: \"${case%%|*}\" offers \"$got\", not \"$expected\"" >&2
    failures=$((failures + 1))
  fi
done

# bash-completion finds it by the command's name once it is installed so.
complete -p floptrax | grep -q -- '-F _floptrax floptrax$' || {
  echo "FAIL: the completion is not registered for floptrax: $(complete -p floptrax 2>&1)" >&2
  failures=$((failures + 1))
}
((failures == 0))

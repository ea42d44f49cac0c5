#!/usr/bin/env zsh
# The zsh completion of floptrax, run by zsh's line editor in an interactive
# zsh on a pseudo-terminal: the options, the nine drive types after -f with
# the disk and order of the README's table as their descriptions, and ATR
# image names in a folder.
#   zsh -f zsh_completion_test.zsh <folder of _floptrax> <README.md>
emulate -L zsh
setopt err_return no_unset
zmodload zsh/zpty

completions=${1:A}
readme=${2:A}
failures=0
fail() { print -r -- "FAIL: $1" >&2; (( failures += 1 )) }

folder=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf -- $folder' EXIT
cd $folder
mkdir games
touch a.atr B.ATR c.txt games/star.atr

# A shell of its own: no start-up files, no dump of the completion system.
zpty shell "env -i HOME=$folder TERM=dumb PATH=${(q)PATH} zsh -f -i"
zpty -w shell "stty columns 250; PS1='> '; fpath=(${(q)completions} \$fpath)"
zpty -w shell "autoload -Uz compinit && compinit -u -D"
# Ctrl-T lists the choices with their descriptions; Ctrl-Y inserts every
# match. Each writes what it got between <result> and </result> and empties
# the line.
zpty -w shell "insert-every-match() { compstate[insert]=all }"
zpty -w shell 'list-and-show() { zle -I; print -n "<result>"; zle list-choices; zle -R; print "</result>"; BUFFER= }'
zpty -w shell 'complete-and-show() { comppostfuncs=(${1:-}); zle complete-word; comppostfuncs=(); zle -I; print -r -- "<result>$BUFFER</result>"; BUFFER= }'
zpty -w shell 'insert-all-and-show() { complete-and-show insert-every-match }'
zpty -w shell 'zle -N list-and-show; zle -N complete-and-show; zle -N insert-all-and-show'
zpty -w shell 'bindkey "^T" list-and-show "^Y" insert-all-and-show "^G" complete-and-show'
# The echo of the lines above names the markers: it is read past first.
local echoed
zpty -w shell "print '<rea''dy>'"
zpty -r -m shell echoed '*<ready>*'

# What the line editor answers to the line typed before `key`, without the
# carriage returns and the blanks that pad the terminal's lines.
answer() {
  local typed=$1 key=$2 output
  zpty -n -w shell "$typed$key"
  zpty -r -m shell output '*</result>*'
  output=${output##*<result>}
  output=${output%%</result>*}
  output=${output//$'\r'/}
  print -r -- ${(F)${${(f)output}//[[:space:]]##(#e)/}}
}
setopt extended_glob

# The types' descriptions as the README's table of drive types gives them:
# "Disk; Order", where an order "as type N" is that of type N and a short
# order ("head first") is the first one that it begins.
local -A disk order
local line cells in_table=0
for line in ${(f)"$(<$readme)"}; do
  [[ $line == '| X | Disk | Order of the tracks |'* ]] && { in_table=1; continue }
  (( in_table )) || continue
  [[ $line == '|'* ]] || break
  [[ $line == '| '[0-8]' | '* ]] || continue
  cells=(${(s:|:)line})
  cells=(${cells//(#s)[[:space:]]##/})
  cells=(${cells//[[:space:]]##(#e)/})
  disk[$cells[1]]=$cells[2]
  order[$cells[1]]=$cells[3]
done
(( ${#disk} == 9 )) || fail "the README's table of drive types has ${#disk} rows, not 9"
local -a expected
local type full earlier
for type in {0..8}; do
  full=${order[$type]:-}
  [[ $full == (#b)'as type '([0-8]) ]] && full=${order[$match[1]]}
  if [[ $full != *:* ]]; then
    for earlier in {0..$type}; do
      [[ ${order[$earlier]:-} == "$full:"* ]] && { full=${order[$earlier]}; break }
    done
  fi
  expected+=("$type  -- ${disk[$type]:-}; $full")
done

local listing=$(answer 'floptrax -f' $'\x14')
local -a offered=(${(M)${(f)listing}:#[0-8]  -- *})
[[ ${(F)offered} == ${(F)expected} ]] ||
  fail $'the types after -f are listed as\n'"${(F)offered}"$'\nnot as\n'"${(F)expected}"

local inserted=$(answer 'floptrax -f' $'\x19')
[[ $inserted == 'floptrax -f0 -f1 -f2 -f3 -f4 -f5 -f6 -f7 -f8' ]] ||
  fail "the types after -f are inserted as \"$inserted\""

inserted=$(answer 'floptrax -' $'\x19')
local option
for option in --help --version -b -d -f -n -r --detect --report; do
  [[ " $inserted " == *" $option "* ]] || fail "\"floptrax -\" does not offer $option: \"$inserted\""
done
inserted=$(answer 'floptrax -b -' $'\x19')
[[ $inserted != *--help* && $inserted != *--version* ]] ||
  fail "--help or --version is offered after another option: \"$inserted\""

inserted=$(answer 'floptrax -f2 ' $'\x19')
local -a words=(${=inserted})
[[ ${(o)words[3,-1]} == 'B.ATR a.atr games/' ]] ||
  fail "the file name after \"floptrax -f2 \" is completed as \"$inserted\", not from B.ATR, a.atr and games/"

local completed=$(answer 'floptrax games/s' $'\x07')
[[ $completed == 'floptrax games/star.atr' ]] ||
  fail "\"floptrax games/s\" is completed as \"$completed\""

zpty -d shell
(( failures == 0 ))

# bash completion for floptrax                             -*- shell-script -*-
# The options, the nine Atari drive types after -f, any file after
# --report=, and ATR images (*.atr, *.ATR) and folders for the file name.
# --help and --version are offered only as the first word, the only place
# where they are taken.

_floptrax()
{
    local cur prev words cword split
    _init_completion -s || return

    if [[ $prev == --report ]] && $split; then
        _filedir
        return
    fi

    local options='-b -d -f0 -f1 -f2 -f3 -f4 -f5 -f6 -f7 -f8 -n -r --detect --report='
    if ((cword == 1)); then
        options+=' --help --version'
    elif [[ ${words[1]} == --@(help|version) ]]; then
        return
    fi

    case $cur in
        -*)
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            # The report's file name follows the = at once.
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
            ;;
        *)
            _filedir atr
            ;;
    esac
} &&
    complete -F _floptrax floptrax

# ex: filetype=sh

# bash completion for zivudurod. Subcommands and options come from the
# tool's own help, palette names from `zivudurod palettes`, so the lists
# follow whichever version is installed.

_zivudurod_words() {
    # Long and short options in the help of "$@" (a subcommand or none).
    "$ZIVUDUROD_COMPLETION_TOOL" "$@" --help 2>/dev/null |
        sed -n '/^Options:/,/^$/p' | grep -o -- '\(^\|[ ,]\)--\?[a-zA-Z0-9][a-zA-Z0-9-]*' | tr -d ' ,' | sort -u
}

_zivudurod() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD - 1]}"
    local ZIVUDUROD_COMPLETION_TOOL="${COMP_WORDS[0]}"
    COMPREPLY=()

    # The subcommand is the first word that is not an option.
    local sub="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            -*) ;;
            *) sub="${COMP_WORDS[i]}"; break ;;
        esac
    done

    case "$prev" in
        --palette)
            COMPREPLY=($(compgen -W "$("$ZIVUDUROD_COMPLETION_TOOL" palettes 2>/dev/null)" -- "$cur"))
            return ;;
        --contrast)
            COMPREPLY=($(compgen -W "minmax range: percentile: plateau" -- "$cur"))
            [ "${#COMPREPLY[@]}" -eq 1 ] && [ "${COMPREPLY[0]%:}" != "${COMPREPLY[0]}" ] && compopt -o nospace 2>/dev/null
            return ;;
        --kind)
            COMPREPLY=($(compgen -W "movie fusion" -- "$cur"))
            return ;;
        --compression)
            COMPREPLY=($(compgen -W "fast default best" -- "$cur"))
            return ;;
        --colorbar)
            COMPREPLY=($(compgen -W "labels" -- "$cur"))
            return ;;
        --visible)
            COMPREPLY=($(compgen -W "side" -- "$cur"))
            return ;;
        -o|--output|--calibration)
            COMPREPLY=($(compgen -f -- "$cur"))
            compopt -o filenames 2>/dev/null
            return ;;
        --frames|--size|--port|--host|--roi|--above|--damping|--alpha|-j|--jobs|--plant-signature|--fps|--quality|--scale)
            return ;;
    esac

    if [ -z "$sub" ]; then
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$(_zivudurod_words)" -- "$cur"))
        else
            local subs
            subs="$("$ZIVUDUROD_COMPLETION_TOOL" --help 2>/dev/null |
                sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')"
            COMPREPLY=($(compgen -W "$subs" -- "$cur"))
        fi
        return
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$(_zivudurod_words "$sub")" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
    fi
}
complete -F _zivudurod zivudurod

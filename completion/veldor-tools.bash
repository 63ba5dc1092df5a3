# bash completion for veldor, pkunzip and rezip (installed once under each
# program's name, where bash-completion loads it on first use; sourcing it
# by hand works too: it needs nothing from bash-completion).
#
#   ARCHIVE  *.zip and *.ZIP (any case) and folders
#   pkunzip  its options; a folder after -d; nothing after -s, -i, -x
#   rezip    its options; after -m (or within -mLIST) the method names,
#            each method of a comma list

# Folders (and with $2 "archives", archives too) that begin with $1, into
# COMPREPLY; hidden ones only when $1 names them (a dot begins its last
# part), and never "." or "..".
_veldor_tools_names() {
  local IFS=$'\n' name base
  for name in $(compgen -d -- "$1") $([[ $2 == archives ]] && compgen -f -X '!*.[zZ][iI][pP]' -- "$1"); do
    base=${name##*/}
    [[ $base == . || $base == .. ]] && continue
    [[ $base == .* && ${1##*/} != .* ]] && continue
    COMPREPLY+=("$name")
  done
}
_veldor_tools_archives() { _veldor_tools_names "$1" archives; }

# The words after "--" are names, never options.
_veldor_tools_after_dashes() {
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && return 0
  done
  return 1
}

_veldor() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # veldor has no options: every word is part of the FILESPEC.
  _veldor_tools_archives "$cur"
}

_pkunzip() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ! _veldor_tools_after_dashes; then
    case $prev in
      -d)
        _veldor_tools_names "$cur" folders
        return
        ;;
      -s | -i | -x) return ;;  # a password, a member pattern
    esac
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-v -l -1 -z -t -o -n -u -f -j -q -c -d -s -i -x
        -h --help --version --' -- "$cur"))
      return
    fi
  fi
  _veldor_tools_archives "$cur"
}

_rezip() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ! _veldor_tools_after_dashes; then
    local lead=""
    if [[ $prev == -m ]]; then
      lead=""
    elif [[ $cur == -m?* ]]; then
      lead=-m
      cur=${cur#-m}
    else
      lead=none
    fi
    if [[ $lead != none ]]; then
      # The list so far stays; its last method is completed.
      local done_methods="" last=$cur
      if [[ $cur == *,* ]]; then
        done_methods=${cur%,*},
        last=${cur##*,}
      fi
      COMPREPLY=($(compgen -P "$lead$done_methods" -W 'implode deflate' -- "$last"))
      return
    fi
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-n -v -q -9 -m --implode-containers --drop-attributes
        -h --help --version --' -- "$cur"))
      return
    fi
  fi
  _veldor_tools_archives "$cur"
}

complete -o filenames -F _veldor veldor
complete -o filenames -F _pkunzip pkunzip
complete -o filenames -F _rezip rezip

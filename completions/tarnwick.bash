# bash completion for tarnwick: the command word first, then the options of
# that command, read the way the program reads them. An option takes one or
# two dashes and its value in the next word or after "="; given once, it is
# not offered again. Where the program stops reading options (a word that is
# no option, a lone "-", "--", a help switch, an option it does not know),
# nothing is offered, and nothing where a value goes.
_tarnwick() {
  COMPREPLY=()
  # bash splits "--a=KEY" at "=" (COMP_WORDBREAKS): glue the words that touch
  # in the line back together, so that each word is one argument.
  local line=${COMP_LINE:0:COMP_POINT} word glued i
  local -a words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    glued=1
    if [[ $line == [[:space:]]* ]]; then
      glued=0
      line=${line#"${line%%[![:space:]]*}"}
    fi
    # The word under the cursor counts up to the cursor.
    if ((i == COMP_CWORD)); then word=$line; else word=${COMP_WORDS[i]}; fi
    line=${line#"$word"}
    if ((i > 0 && glued)); then words[-1]+=$word; else words+=("$word"); fi
  done
  local cur=${words[-1]} n=${#words[@]}

  if ((n == 2)); then
    mapfile -t COMPREPLY < <(compgen -W 'check logs plan profile' -- "$cur")
    return
  fi
  local -a offered
  case ${words[1]} in
    check) offered=(a password sha1_hex sha512_30) ;;
    logs | plan | profile) offered=(a) ;;
    *) return ;;
  esac

  local arg name option
  local -a kept
  for ((i = 2; i < n - 1; i++)); do
    arg=${words[i]}
    case $arg in
      --) return ;;
      --*) name=${arg#--} ;;
      -?*) name=${arg#-} ;;
      *) return ;;
    esac
    # Every command word accepts all four options; help ends the reading.
    case ${name%%=*} in
      a | password | sha1_hex | sha512_30) ;;
      *) return ;;
    esac
    if [[ $name != *=* ]]; then
      ((++i < n - 1)) || return
    fi
    kept=()
    for option in "${offered[@]}"; do
      [[ $option == "${name%%=*}" ]] || kept+=("$option")
    done
    offered=("${kept[@]}")
  done

  # Only an option can go here, and not one whose value is being typed.
  [[ $cur == "" || $cur == -* ]] && [[ $cur != *=* ]] || return
  local dashes=-
  [[ $cur == --* ]] && dashes=--
  mapfile -t COMPREPLY < <(compgen -P "$dashes" -W "${offered[*]} h help" -- "${cur#"$dashes"}")
}
complete -F _tarnwick tarnwick

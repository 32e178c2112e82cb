# bash completion for tarnwick: the command word first, then its options.
_tarnwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W 'check logs plan profile' -- "$cur")
    return
  fi
  # Where an option's value goes there is nothing to offer.
  case ${COMP_WORDS[COMP_CWORD-1]} in
    -a|--a|-password|--password|-sha1_hex|--sha1_hex|-sha512_30|--sha512_30) return ;;
  esac
  local opts
  case ${COMP_WORDS[1]} in
    check) opts='-a -password -sha1_hex -sha512_30' ;;
    logs|plan|profile) opts='-a' ;;
    *) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
}
complete -F _tarnwick tarnwick

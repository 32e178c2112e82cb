# bash completion for tarnwick: the command word first, then its options.
_tarnwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W 'check logs plan profile' -- "$cur")
    return
  fi
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -a|--a|-password|--password|-sha1_hex|--sha1_hex|-sha512_30|--sha512_30) return ;;
  esac
  local opts='-a'
  [ "${COMP_WORDS[1]}" = check ] && opts='-a -password -sha1_hex -sha512_30'
  mapfile -t COMPREPLY < <(compgen -W "$opts -help" -- "$cur")
}
complete -F _tarnwick tarnwick

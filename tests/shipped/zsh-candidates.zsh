#!/usr/bin/zsh -f
# zsh-candidates.zsh DIR LINE
#
# Prints, one per line, the candidates that zsh's completion system offers
# when Tab is pressed at the end of LINE, with the completion functions found
# in DIR. An interactive zsh runs under zsh/zpty (completion needs the line
# editor); its compadd is wrapped so that every call that adds matches also
# prints them, and the prints are bracketed by markers that the echo of the
# typed commands cannot contain.
emulate -L zsh
zmodload zsh/zpty || exit 2
dir=$1 line=$2

zpty tw zsh -f -i || exit 2
zpty -w tw "PS1='' PROMPT2=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w tw 'zmodload zsh/zutil; bindkey "^I" complete-word'
zpty -w tw 'compadd() {
  local -A query
  zparseopts -E -A query O: A: D:
  (( $#query )) && { builtin compadd "$@"; return }
  local -a added
  builtin compadd -A added "$@"
  (( $#added )) && print -rl -- "tw-cand""idate:"${^added}
  builtin compadd "$@"
}'
zpty -w tw 'tw_begin() { print -r -- "<<$((20+1))>>" }; tw_end() { print -r -- "<<$((40+2))>>" }'
zpty -w tw 'compprefuncs=(tw_begin); comppostfuncs=(tw_end)'
zpty -w -n tw "$line"$'\t'

# The caller bounds the time; a completion that never finishes hangs here.
zpty -r tw out '*<<42>>*'
zpty -d tw
out=${out//$'\r'/}
out=${out#*<<21>>}
for l in ${(f)out}; do
  [[ $l == tw-candidate:* ]] && print -r -- ${l#tw-candidate:}
done
exit 0

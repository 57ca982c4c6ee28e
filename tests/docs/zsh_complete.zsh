# Shows what zsh's completion offers for a command line, with the
# completion functions of a folder: an interactive zsh in a pseudo-terminal
# is given the line and a Tab, and compadd prints each word it is given
# between the bytes 01 and 02 (the caller picks them out of the terminal's
# output).
#
#     zsh -f zsh_complete.zsh FOLDER 'vstcensus --pro'
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i

# Output of the shell up to the first time `marker` is printed, with the
# terminal's echo of what was typed left out by writing markers as escapes.
read_until() {
  local line
  output=
  while [[ $output != *$1* ]]; do
    line=
    zpty -rt shell line || sleep 0.02
    output+=$line
  done
}

zpty -w shell "PROMPT= ; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell 'compadd() { builtin compadd -O __offered "$@"; local w; for w in $__offered; do'
zpty -w shell '  print -r -- $'"'"'\x01'"'"'$w$'"'"'\x02'"'"'; done; builtin compadd "$@"; }'
# Typed ahead of a prompt, the line could be dropped: wait for the shell.
zpty -w shell 'print -r -- $'"'"'\x03ready'"'"
read_until $'\x03ready'
zpty -wn shell "$2"$'\t'
zpty -w shell $'\C-u'
zpty -w shell 'print -r -- $'"'"'\x03done'"'"
read_until $'\x03done'
zpty -d shell
print -rn -- "$output"

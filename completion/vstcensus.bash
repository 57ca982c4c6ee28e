# bash completion for vstcensus and vstcensus-probe.
# Written without bash-completion's helpers, so it works where that package
# is missing; installed as share/bash-completion/completions/vstcensus and
# .../vstcensus-probe, which bash-completion loads on first use of either.

_vstcensus_options='-h --help -j --jobs -t --timeout --deep --check -l --long --failed -v --verbose
  -q --quiet --progress --memory-limit --json --jsonl --cache --no-cache --wait --rescan --blocked
  --unblock --normal-priority --one-file-system --probe --from -0 --null --cancel-on-eof
  -V --version'

# Adds the files and folders whose names start with $1 to COMPREPLY. A glob,
# not compgen -f: compgen prints one name a line, so a name holding a line
# end would come back as two words. The typed part is quoted inside the
# pattern, so a name with * ? or [ in it matches only itself.
_vstcensus_paths() {
  local typed=$1 name
  # A word typed with an opening quote ('my fo) names the file without it.
  case $typed in
    \'* | \"*) typed=${typed:1} ;;
  esac
  # ~ and ~/x as the shell would expand them.
  if [[ $typed == "~" || $typed == "~/"* ]]; then
    typed=$HOME${typed:1}
  fi
  local restore
  restore=$(shopt -p nullglob)
  shopt -s nullglob
  for name in "$typed"*; do
    COMPREPLY+=("$name")
  done
  eval "$restore"
  # Quote the words, add / to folders and no space after them.
  compopt -o filenames 2>/dev/null
}

# After --unblock: adds the blocked modules whose names start with $1, as
# the census lists them (--blocked -0: each name ended by a NUL, so any
# name comes back as one word), of the cache --cache names on the line.
# False when none does, so that a folder can still be completed.
_vstcensus_blocked() {
  local typed=$1 i cache=() name found=1
  if [[ $typed == "~" || $typed == "~/"* ]]; then
    typed=$HOME${typed:1}
  fi
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --cache)
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
          cache=(--cache "${COMP_WORDS[i + 2]}")
        else
          cache=(--cache "${COMP_WORDS[i + 1]}")
        fi
        ;;
      --cache=*) cache=("${COMP_WORDS[i]}") ;;
    esac
  done
  while IFS= read -r -d '' name; do
    if [[ $name == "$typed"* ]]; then
      COMPREPLY+=("$name")
      found=0
    fi
  done < <("${COMP_WORDS[0]}" "${cache[@]}" --blocked -0 2>/dev/null)
  ((found == 0)) && compopt -o filenames 2>/dev/null
  return $found
}

# Adds the words of $2 (separated by blanks) that start with $1.
_vstcensus_words() {
  local word
  for word in $2; do
    [[ $word == "$1"* ]] && COMPREPLY+=("$word")
  done
}

# Completes the value of the option $1 whose typed part is $2.
_vstcensus_value() {
  case $1 in
    --progress) _vstcensus_words "$2" 'auto always never' ;;
    --cache | --probe | --from) _vstcensus_paths "$2" ;;
    # Numbers and sizes: nothing to offer.
    -j | --jobs | -t | --timeout | --memory-limit | --wait) ;;
    *) return 1 ;;
  esac
  return 0
}

# The options still worth offering: not one that a word already on the line
# excludes (--jsonl after --json), since the census would refuse the pair.
_vstcensus_options_left() {
  local left=" ${_vstcensus_options//$'\n'/ } " i excluded
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --json) excluded='--jsonl' ;;
      --jsonl) excluded='--json --blocked --unblock' ;;
      --cache) excluded='--no-cache' ;;
      --no-cache) excluded='--cache --rescan --blocked --unblock' ;;
      --blocked) excluded='--unblock --rescan --jsonl' ;;
      --unblock) excluded='--blocked --rescan --jsonl' ;;
      *) continue ;;
    esac
    local word
    for word in $excluded; do
      left=${left// $word / }
    done
  done
  echo "$left"
}

_vstcensus() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits --opt=value at the = (it is in COMP_WORDBREAKS): the words
  # are then (--opt =) or (--opt = value).
  if [[ $cur == = ]] && _vstcensus_value "$prev" ''; then
    return
  fi
  if [[ $prev == = ]] && ((COMP_CWORD > 1)) &&
    _vstcensus_value "${COMP_WORDS[COMP_CWORD - 2]}" "$cur"; then
    return
  fi
  # Where = is not a word break, the option and its value are one word,
  # and each reply must carry the option too.
  if [[ $cur == --*=* ]]; then
    local option=${cur%%=*} i
    _vstcensus_value "$option" "${cur#*=}" || return
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=$option=${COMPREPLY[i]}
    done
    return
  fi
  _vstcensus_value "$prev" "$cur" && return
  # After --, every word is a PATH.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      _vstcensus_paths "$cur"
      return
    fi
  done
  if [[ $cur == -* ]]; then
    _vstcensus_words "$cur" "$(_vstcensus_options_left)"
    return
  fi
  # A PATH to unblock: a blocked module, else any file or folder.
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == --unblock ]]; then
      _vstcensus_blocked "$cur" && return
      break
    fi
  done
  # A PATH to scan.
  _vstcensus_paths "$cur"
}

_vstcensus_probe() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  # One argument: the module.
  ((COMP_CWORD == 1)) || return
  if [[ $cur == -* ]]; then
    _vstcensus_words "$cur" '--version'
    return
  fi
  _vstcensus_paths "$cur"
}

complete -F _vstcensus vstcensus vstcensus.exe
complete -F _vstcensus_probe vstcensus-probe vstcensus-probe.exe

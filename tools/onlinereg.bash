# bash completion for onlinereg, the operator's tool of the onlinereg library.

_onlinereg() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local global="--help --version --prefix --codepage --wait"
  case $prev in
    --prefix | --system-dir | --log-dir)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --codepage)
      COMPREPLY=($(compgen -W "cp1252 latin1" -- "$cur"))
      return
      ;;
    --wait | --interval | --max | --ip | --host | --name | --type | --card | --ic | --ext-flag | --ext-code | \
      --ext-text | --limit-use | --login-time | --logout-time | --day)
      return
      ;;
  esac

  # The command and, for hosts and log, its own command.
  local i command="" sub=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --prefix | --codepage | --wait) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        elif [[ -z $sub && ($command == hosts || $command == log) ]]; then
          sub=${words[i]}
        fi
        ;;
    esac
  done

  local options
  case $command in
    "")
      COMPREPLY=($(compgen -W "init list find register remove status events hosts log stat check dump load backup restore $global" -- "$cur"))
      return
      ;;
    init | status | remove | register | find | list | events | stat | check | dump | load | backup | restore) ;;
    hosts)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "set get list --help" -- "$cur"))
        return
      fi
      ;;
    log)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "show follow reset --help" -- "$cur"))
        return
      fi
      ;;
  esac
  case $command$sub in
    init) options="--json" ;;
    list) options="--json --csv" ;;
    find) options="--ip --host --card --type --name --ic --json --csv" ;;
    register) options="--ip --host --name --type --card --ic --ext-flag --ext-code --ext-text --limit-use --login-time --create --json" ;;
    remove) options="--ip --host --logout-time --json" ;;
    status) options="--ip --json" ;;
    events) options="--follow --peek --interval --max --json --csv" ;;
    hostsset | hostsget) options="--json" ;;
    hostslist) options="--json --csv" ;;
    logshow) options="--day --file --json --csv" ;;
    logfollow) options="--drain --interval --max --json --csv" ;;
    stat) options="--system-dir --log-dir --json" ;;
    check) options="--system-dir --log-dir --json --csv" ;;
    load) options="--create --json" ;;
    backup | restore) options="--json" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help $global" -- "$cur"))
  elif [[ $command == load ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ $command == backup || $command == restore ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  fi
}

complete -F _onlinereg onlinereg

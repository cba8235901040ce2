#!/usr/bin/env bash
# The tool's bash completion offers what the tool takes: its commands, each
# command's options, the commands of hosts and log, and the code pages.
set -euo pipefail
source "$1"

failures=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _onlinereg
  if [[ " ${COMPREPLY[*]} " != *" $want "* ]]; then
    echo "completing '$*' offers '${COMPREPLY[*]}', not '$want'"
    failures=$((failures + 1))
  fi
}

expect list onlinereg li
expect backup onlinereg --prefix /tmp ba
expect --peek onlinereg events --pe
expect --create onlinereg register --ip 1.2.3.4 --cr
expect show onlinereg log sh
expect --drain onlinereg log follow --dr
expect get onlinereg hosts g
expect --csv onlinereg check --cs
expect latin1 onlinereg --codepage la
expect --version onlinereg --vers
exit $((failures > 0))

#!/usr/bin/env bash
# The man page and the bash completion of torvikctl against the program's own help: the page is
# clean under groff's warnings, and both name every command and every option of each command.
# The page names every status and fate word of the JSON output's schema.
# Usage: check_torvikctl_docs.sh TORVIKCTL PACKAGING_DIR OUTPUT_SCHEMA
set -euo pipefail
torvikctl="$1"
man_page="$2/man/torvikctl.1"
completion="$2/bash-completion/torvikctl"
schema="$3"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

warnings="$(groff -man -ww -z "$man_page" 2>&1)"
[ -z "$warnings" ] || fail "groff warns about $man_page: $warnings"

# The page as text, one long line per paragraph and no hyphenation, so that names stay whole.
page="$(groff -man -Tascii -rLL=500n -rHY=0 "$man_page" 2>/dev/null | sed 's/.\x08//g')"

# shellcheck source=/dev/null
source "$completion"
completions() {
  COMP_WORDS=(torvikctl "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _torvikctl
  printf '%s\n' "${COMPREPLY[@]}"
}

mapfile -t commands < <("$torvikctl" --help | sed -n '/^Commands:/,/^$/p' \
  | grep -o '^  [a-z]\+' | tr -d ' ' | grep -v '^help$' | awk '!seen[$0]++')
[ "${#commands[@]}" -ge 7 ] || fail "found only ${#commands[@]} commands in torvikctl --help"

offered_commands="$(completions "")"
for command in "${commands[@]}"; do
  grep -q "^ *torvikctl $command\b" <<<"$page" || fail "the man page has no synopsis of $command"
  grep -qx "$command" <<<"$offered_commands" || fail "the completion does not offer $command"
  offered_options="$(completions "$command" --)"
  for option in $("$torvikctl" help "$command" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option\b" <<<"$page" || fail "the man page does not name $option ($command)"
    grep -qx -- "$option" <<<"$offered_options" \
      || fail "the completion does not offer $option after $command"
  done
done

# --port offers the ports that "torvikctl ports" lists and the /dev/serial/by-id names, not
# every /dev/tty*: a stand-in program lists two ports, one of them a name no system has.
stand_in="$(mktemp -d)"
trap 'rm -rf "$stand_in"' EXIT
printf '%s\n' '#!/bin/sh' \
  "[ \"\$1\" = ports ] && printf '%s\\n' '/dev/ttyS0  ttyS0' '/dev/ttyTORVIK9  USBTORVIK2'" \
  >"$stand_in/torvikctl"
chmod +x "$stand_in/torvikctl"
expected_ports="$(
  printf '%s\n' /dev/ttyS0 /dev/ttyTORVIK9
  for name in /dev/serial/by-id/*; do if [ -e "$name" ]; then echo "$name"; fi; done
)"
for words in "--port|" "write|f.json|--port|" "--port|=|" "-p|"; do
  IFS='|' read -r -a line <<<"$words|"
  offered="$(PATH="$stand_in:$PATH" completions "${line[@]}")"
  [ "$(sort <<<"$offered")" = "$(sort <<<"$expected_ports")" ] \
    || fail "after '${line[*]}' the completion offers these ports: ${offered//$'\n'/ }"
done
# Options that choose boxes come before the command too; "--" ends the options.
[ "$(completions --port /dev/ttyS0 wr)" = write ] || fail "no command after --port DEV"
[ "$(completions --port = /dev/ttyS0 "")" = "$offered_commands" ] \
  || fail "no commands after --port=DEV"
grep -qx -- --all <<<"$(completions --)" || fail "--all is not offered before the command"
[ -z "$(completions write -- --)" ] || fail "options are offered after '--'"
grep -qx -- --all <<<"$(completions reset --)" || fail "--all is not offered after reset"
grep -q -- 'read --all -o DIR' <<<"$page" || fail "the man page has no synopsis of read --all"

# Every exit status of the help, the signals' among them, has its entry in the page.
mapfile -t statuses < <("$torvikctl" --help | sed -n '/^Exit status:/,/^With/p' \
  | grep -oE '^  [0-9]+(, [0-9]+)*' | grep -oE '[0-9]+')
for required in 0 6 129 130 143; do
  printf '%s\n' "${statuses[@]}" | grep -qx "$required" \
    || fail "torvikctl --help lists no exit status $required"
done
exit_section="$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$page" | grep -E '^ +[0-9]')"
for status in "${statuses[@]}"; do
  grep -qE "^ +([0-9]+, )*$status(,|\s|$)" <<<"$exit_section" \
    || fail "the man page's EXIT STATUS has no entry for $status"
done

# Every status and fate word of the schema is in --json's description, a box's status and a
# part's fate as an entry of its lists: a word added to the schema cannot go without its
# meaning in the page.
json_section="$(sed -n '/^ *--json /,/^ *--format /p' <<<"$page")"
[ -n "$json_section" ] || fail "the man page has no --json option"
schema_words() {
  python3 -c '
import json, sys
schema = json.load(open(sys.argv[1]))
defs = schema["$defs"]
listed = set(defs["box_status"]["enum"])
listed |= set(defs["box_fields"]["properties"]["parts"]["items"]["properties"]["fate"]["enum"])
every = set()
def walk(node):
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("status", "fate") and isinstance(value, dict):
                every.update(value.get("enum", []))
            walk(value)
    elif isinstance(node, list):
        for value in node:
            walk(value)
walk(schema)
print(" ".join(sorted(listed if sys.argv[2] == "listed" else every - listed)))
' "$schema" "$1"
}
read -r -a listed_words < <(schema_words listed)
[ "${#listed_words[@]}" -ge 15 ] || fail "found only ${#listed_words[@]} status words in $schema"
for word in "${listed_words[@]}"; do
  grep -qE "^ +$word( |$)" <<<"$json_section" \
    || fail "the man page's --json lists no status or fate $word"
done
read -r -a named_words < <(schema_words named)
for word in "${named_words[@]}"; do
  grep -qw -- "$word" <<<"$json_section" || fail "the man page's --json does not name $word"
done

# The station's exit status in the same words in its help, the man page and the README.
one_line() { tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
station_status="$("$torvikctl" help station | sed -n '/^Exit status:/,/^$/p' | one_line)"
[ -n "$station_status" ] || fail "torvikctl help station says no exit status"
grep -qF -- "$station_status" <<<"$(one_line <<<"$page")" \
  || fail "the man page does not say the station's exit status as its help does"
grep -qF -- "$station_status" <<<"$(tr -d '`' <"$2/../README.md" | one_line)" \
  || fail "the README does not say the station's exit status as its help does"

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" FILES EXAMPLES \
  "SEE ALSO"; do
  grep -q "^$section\$" <<<"$page" || fail "the man page has no $section section"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "man page and completion name all ${#commands[@]} commands and their options"

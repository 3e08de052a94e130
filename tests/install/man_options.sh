#!/usr/bin/env bash
# man_options.sh MAN_PAGE PROGRAM [SUBCOMMAND...]: every long option that `PROGRAM --help` and
# `PROGRAM SUBCOMMAND --help` list is described in the hand-written manual page, so the page
# cannot fall behind the program unnoticed.
set -euo pipefail
page="$1"; program="$2"; shift 2
# roff writes a hyphen as \-.
documented="$(sed 's/\\-/-/g' "$page")"
missing=()
for command in "" "$@"; do
  help="$("$program" $command --help)"
  while read -r option; do
    grep -qe "$option\b" <<<"$documented" || missing+=("${command:+$command }$option")
  done < <(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$(basename "$page") does not describe: ${missing[*]}" >&2
  exit 1
fi
echo "$(basename "$page") describes every option of $(basename "$program")${*:+ and its commands $*}"

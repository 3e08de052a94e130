#!/usr/bin/env bash
# layering_check.sh SOURCE_DIR: every folder includes only from the floors below it. The
# plug-in's folders include each other as "folder/header.h", so the first path component of
# a quoted include names the folder it reaches into.
set -euo pipefail
cd "$1"
# folder: the plug-in folders it may include from (lin_decoder, the public header, is open to all)
rules=(
  "src/support:"
  "src/ldf:support"
  "src/layers:"
  "src/bitlayer:support layers"
  "src/framelayer:support ldf layers"
  "src/signallayer:support ldf layers framelayer"
  "src/host:support ldf layers bitlayer framelayer signallayer"
  "tools/capture:"
  "hostkit:"
)
core="support ldf layers bitlayer framelayer signallayer host"
status=0
for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  allowed=" ${rule#*:} ${folder##*/} "
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    case " $core " in *" $target "*) ;; *) continue ;; esac
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $folder may not include from $target: $text"
      status=1
    fi
  done < <(grep -nE '^#include "[^/"]+/' "$folder"/*.h "$folder"/*.cpp 2>/dev/null | sed -E 's/^([^:]+):([0-9]+):/\1:\2:/')
done
[ $status -eq 0 ] && echo "every folder includes only from the floors below it"
exit $status

#!/usr/bin/env bash
# exports_check.sh LIBRARY: the shared library's dynamic symbol table defines exactly
# PROTO_Interface (hidden visibility alone would still leak libstdc++'s unique symbols).
set -euo pipefail
symbols=$(nm -D --defined-only "$1" | awk '{ print $3 }' | sort)
if [ "$symbols" != "PROTO_Interface" ]; then
  echo "$1 exports:"; echo "$symbols"; exit 1
fi
echo "$1 exports only PROTO_Interface"

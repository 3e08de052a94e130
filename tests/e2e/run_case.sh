#!/usr/bin/env bash
# run_case.sh LINSIM LINDECODE CASE_DIR WORK_DIR
# A case directory holds `traffic.lin` and `network.ldf` (or `traffic` and `network` naming
# files under $LIN_EXAMPLES_DIR), optional `linsim.args` and `lindecode.args` (one argument per line),
# and the golden files `expected.jsonl` and `expected.txt`.
set -euo pipefail
linsim="$1"; lindecode="$2"; case_dir="$3"; work="$4"
mkdir -p "$work"

ldf="$case_dir/network.ldf"
if [ -f "$case_dir/network" ]; then
  ldf="$LIN_EXAMPLES_DIR/$(tr -d '\n' < "$case_dir/network")"
fi
traffic="$case_dir/traffic.lin"
if [ -f "$case_dir/traffic" ]; then
  traffic="$LIN_EXAMPLES_DIR/$(tr -d '\n' < "$case_dir/traffic")"
fi
read_args() { [ -f "$1" ] && grep -v '^#' "$1" | sed '/^$/d' || true; }
mapfile -t sim_args < <(read_args "$case_dir/linsim.args")
mapfile -t dec_args < <(read_args "$case_dir/lindecode.args")
capture="$work/capture.vcd"
for arg in "${sim_args[@]}"; do
  case "$arg" in -o=*) capture="$work/${arg#-o=}" ;; esac
done
filtered=()
for arg in "${sim_args[@]}"; do
  case "$arg" in -o=*) ;; *) filtered+=("$arg") ;; esac
done

"$linsim" "$traffic" --ldf "$ldf" -o "$capture" ${filtered[@]+"${filtered[@]}"}
# Paths differ between machines: the log is checked by the unit tests, not here.
"$lindecode" decode "$capture" --ldf "$ldf" --format jsonl ${dec_args[@]+"${dec_args[@]}"} \
  > "$work/actual.jsonl" 2>/dev/null
"$lindecode" decode "$capture" --ldf "$ldf" --format text --color never \
  ${dec_args[@]+"${dec_args[@]}"} > "$work/actual.txt" 2>/dev/null

if [ "${UPDATE_GOLDEN:-0}" = 1 ]; then
  cp "$work/actual.jsonl" "$case_dir/expected.jsonl"
  cp "$work/actual.txt" "$case_dir/expected.txt"
  echo "updated golden files of $(basename "$case_dir")"
  exit 0
fi
status=0
diff -u "$case_dir/expected.jsonl" "$work/actual.jsonl" || status=1
diff -u "$case_dir/expected.txt" "$work/actual.txt" || status=1
exit $status

#!/usr/bin/env bash
# peer_check.sh LINDECODE LINSIM WORK_DIR CORPUS_DIR
# Compares the bit layer's breaks, sync fields and bytes with those of an independent LIN
# decoder (sigrok-cli's uart + lin decoders) on clean 19200 bit/s captures: the corpus
# recordings when present, and traffic simulated here. The peer reports a frame only when the
# next break arrives or the capture ends idle, so the comparison covers as many tokens as the
# peer reported. A break that the capture's end cuts off is a break to the peer and a 0x00
# byte with a stop-bit error to the bit layer (it never sees the line return high): a final
# B against 00 is accepted.
set -euo pipefail
lindecode="$1"; linsim="$2"; work="$3"; corpus="$4"
mkdir -p "$work"

# One token per line: B (break), S (sync), or the byte in upper-case hexadecimal.
ours() {
  "$lindecode" decode "$1" --layers 1 --format jsonl 2>/dev/null |
    sed -n 's/.*"fields":{"kind":\([0-9]*\),"flags":[0-9]*,"value":\([0-9]*\)}.*/\1 \2/p' |
    awk '$1 == 0 { print "B" } $1 == 1 { print "S" } $1 == 2 { printf "%02X\n", $2 }'
}
peer() {
  sigrok-cli -i "$1" -P "uart:rx=$2:baudrate=19200,lin" -A lin 2>/dev/null |
    awk 'function hex(text,   i, n) {
           n = 0
           for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
           return n
         }
         /Break condition/ { print "B" }
         /: Sync/ { print "S" }
         /: ID: / { printf "%02X\n", hex($3) + $5 * 64 }
         /: (Data|Checksum): / { sub(/^0x/, "", $3); print toupper($3) }'
}

compare() { # name capture channel
  local name="$1" capture="$2" channel="$3"
  peer "$capture" "$channel" > "$work/$name.peer"
  ours "$capture" > "$work/$name.ours"
  local count
  count=$(wc -l < "$work/$name.peer")
  if ! grep -q '^B$' "$work/$name.peer"; then
    echo "$name: the peer found no break"; return 1
  fi
  head -n "$count" "$work/$name.ours" > "$work/$name.ours.cut"
  if [ "$(tail -n 1 "$work/$name.peer")" = B ] && [ "$(tail -n 1 "$work/$name.ours.cut")" = 00 ] &&
     [ "$(wc -l < "$work/$name.ours")" -eq "$count" ]; then
    sed -i '$ s/^00$/B/' "$work/$name.ours.cut"
  fi
  if ! diff -u "$work/$name.peer" "$work/$name.ours.cut" > "$work/$name.diff"; then
    echo "$name: bytes differ from the peer decoder's:"; head -40 "$work/$name.diff"; return 1
  fi
  echo "$name: $(wc -l < "$work/$name.peer") tokens agree"
}

status=0
cat > "$work/clean.lin" <<'TRAFFIC'
bitrate 19200
interbyte 0.5bit
responsespace 1bit
repeat 3 {
  frame 0x10 02 64
  gap 3ms
  frame 0x11 FF 53 FA
  gap 3ms
  frame 0x3C 0A 06 B0 34 12 02 02 2A classic
  gap 3ms
  frame 0x3D 0A 01 F0 FF FF FF FF FF classic
  gap 3ms
  frame 0x21 00 FF 80 7F 55 AA 01 FE
  gap 3ms
}
frame 0x10
TRAFFIC
for rate in 1MHz 4MHz; do
  "$linsim" "$work/clean.lin" -o "$work/clean_$rate.sr" --samplerate "$rate" --seed 3 >/dev/null
  compare "simulated_$rate" "$work/clean_$rate.sr" LIN || status=1
done
if [ -d "$corpus/captures" ]; then
  for name in single_frame burst malformed malformed2 stress; do
    compare "$name" "$corpus/captures/lin_generated_$name.sr" LIN-Bus || status=1
  done
else
  echo "no corpus at $corpus: only simulated captures compared"
fi
exit $status

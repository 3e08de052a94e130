#!/usr/bin/env bash
# run_page_test.sh LINDECODE LINSIM EXAMPLES_DIR WORK_DIR SCREENSHOT: runs page_test.mjs, or
# exits 77 (skipped) with the reason when what it needs is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "skipped: $1" >&2; exit 77; }
command -v node >/dev/null || skip "node is not installed (script/setup nodejs npm)"
command -v chromium >/dev/null || skip "chromium is not installed (script/setup chromium)"
[ -d "$here/node_modules/playwright-core" ] ||
  skip "playwright-core is not installed (npm ci --prefix tests/html)"
exec node "$here/page_test.mjs" "$@"

#!/usr/bin/env bash
# The shipped content must be exactly what tools/content/generate.py produces:
# regenerates it into a temp folder (validating every block, texture, the font and
# the sound on the way) and compares bytes with resources/. The generator's own
# checks are tested first, so a validator that lets broken content through fails here.
# Args: $1 game binary (unused), $2 output folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${2:-$(mktemp -d)}"
mkdir -p "$OUT"
cd "$ROOT"
python3 tools/content/test_content.py 2>&1 | tee "$OUT/content_tests.log"
python3 tools/content/generate.py --check | tee "$OUT/content_check.log"

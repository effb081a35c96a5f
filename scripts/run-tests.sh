#!/usr/bin/env bash
# Runs every test of the build in build/. Tests use temporary folders for
# settings, cache and recordings and the offscreen Qt platform.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure "$@"

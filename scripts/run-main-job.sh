#!/usr/bin/env bash
# Main job: builds everything and runs the launcher for real.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
exec build/launcher/launcher

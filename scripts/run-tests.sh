#!/usr/bin/env bash
# Installs what is needed, builds the plain and the sanitizer tree, runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
ctest --test-dir build --output-on-failure --timeout 600
# The window and end-to-end runs too: every end path must leave no sanitizer report.
ctest --test-dir build-asan -L "unit|gui" --output-on-failure --timeout 600

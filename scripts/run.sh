#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the service in
# the foreground on 127.0.0.1:47890 (Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target corvane-helper-service corvane-demo-helper
exec build/release/src/service/linux/corvane-helper-service

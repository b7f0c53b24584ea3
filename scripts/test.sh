#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release
# build (warnings as errors), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the in-process suite under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build test

for preset in release asan; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: test"
  ctest --preset "$preset"
done

echo "== tsan: build (in-process tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target unit_tests
echo "== tsan: test"
ctest --preset tsan -L unit

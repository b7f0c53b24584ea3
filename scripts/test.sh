#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release
# build (warnings as errors), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the in-process suite under ThreadSanitizer, and
# a short smoke run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build test fuzz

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

# Fuzz smoke: each target for a short while from its seed corpus. New inputs
# go to a scratch folder, so the seed corpus stays as committed.
echo "== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_start_body fuzz_media_type
for target in start_body media_type; do
  echo "== fuzz: $target"
  scratch=$(mktemp -d)
  build/fuzz/fuzz/fuzz_$target -max_total_time=30 -timeout=60 -print_final_stats=1 \
    -dict=fuzz/$target.dict "$scratch" fuzz/corpus/$target
  rm -rf "$scratch"
done

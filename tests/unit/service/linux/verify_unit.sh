#!/bin/sh
# Installs the build into a scratch prefix, then checks the installed systemd
# unit: ExecStart names the installed binary, and systemd-analyze verify
# accepts the file without a single warning.
# Usage: verify_unit.sh CMAKE BUILD_DIR UNIT_DIR SYSTEMD_ANALYZE
set -eu
cmake=$1 build=$2 unit_dir=$3 analyze=$4
if [ -z "$analyze" ] || [ ! -x "$analyze" ]; then
  echo "systemd-analyze is not installed; skipped"
  exit 77
fi

prefix=$(mktemp -d /tmp/corvane-unit-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/$unit_dir/corvane-helper-service.service

fail() {
  echo "$1"
  cat "$unit"
  exit 1
}
grep -qx "ExecStart=$prefix/bin/corvane-helper-service" "$unit" || fail "ExecStart does not name the installed binary"
grep -qx "Type=notify" "$unit" || fail "not a notify service"
grep -qx "KillMode=process" "$unit" || fail "a stop would end the child too"

if ! report=$("$analyze" verify "$unit" 2>&1) || [ -n "$report" ]; then
  fail "systemd-analyze verify: $report"
fi
echo "verified $unit"

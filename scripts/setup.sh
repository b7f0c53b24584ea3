#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those that are missing.
# Usage: scripts/setup.sh build|test|bench|fuzz ...
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libboost-dev libnghttp2-dev libssl-dev)
for need in "$@"; do
  case "$need" in
    build) ;;
    test) packages+=(googletest libgtest-dev curl nghttp2-client iproute2 util-linux procps python3 systemd chromium) ;;
    bench) packages+=(libbenchmark-dev nghttp2-client nginx-light h2o rapidjson-dev libsimdjson-dev openssl curl python3 util-linux iproute2) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "setup.sh: unknown task '$need'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

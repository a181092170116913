#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given purpose:
#   deps.sh run    what building and running Quarlo needs
#   deps.sh test   what building and running every test needs
set -euo pipefail

common=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev fontconfig fonts-liberation fonts-dejavu-core)
case "${1:-}" in
  run)  wanted=("${common[@]}" xvfb xauth) ;;
  test) wanted=("${common[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev locales xvfb xauth) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given purpose:
#   deps.sh run    what building and running Quarlo needs
#   deps.sh test   what building and running every test needs
#   deps.sh package  what building the Debian package needs
#   deps.sh bench  what bench/watch_bench.py needs besides a build (CuteCom to compare with)
set -euo pipefail

common=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev fontconfig fonts-liberation fonts-dejavu-core)
case "${1:-}" in
  run)  wanted=("${common[@]}" xvfb xauth) ;;
  package) wanted=("${common[@]}" dpkg-dev file) ;;
  # The package tests: dpkg-shlibdeps and file (CPack), desktop-file-validate,
  # xmllint for the icon, man and groff for the manual pages; hamlib's rigctl,
  # a real rig-control program on a shared port; the network radio against
  # programs that nobody here wrote: wfview's wfserver, and kappanhang with a
  # sound server in network namespaces of its own (iproute2); a radio behind
  # Debian's serial server, ser2net, raw and with RFC 2217.
  test) wanted=("${common[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev locales xvfb xauth
                dpkg-dev file desktop-file-utils libxml2-utils man-db
                libhamlib-utils wfview kappanhang pulseaudio iproute2 ser2net) ;;
  bench) wanted=(xvfb xdotool x11-utils imagemagick cutecom linux-perf) ;;
  *) echo "usage: $0 run|test|package|bench" >&2; exit 2 ;;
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

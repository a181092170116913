#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR: exactly the intended files, all
# inside the prefix, and the installed programs, desktop entry, icon and
# manual pages work from there.
# Usage: install_test.sh CMAKE BUILD_DIR VERSION MONITOR(0|1)
set -euo pipefail
cmake=$1 build=$2
export QUARLO_VERSION=$3 QUARLO_MONITOR=$4
. "$(dirname "$0")/common.sh"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# A prefix other than /usr and /usr/local, so that a path written without
# the prefix shows up outside it.
prefix=/opt/quarlo-test
DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >/dev/null

outside=$(find "$root" -mindepth 1 \( -type f -o -type l \) | grep -v "^$root$prefix/" || true)
[ -z "$outside" ] || fail "installed outside the prefix $prefix: $outside"
found=$(cd "$root$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
diff <(expected_files) <(echo "$found") || fail "the installed files (>) are not the intended ones (<)"

check_installed "$root$prefix"
echo "installed tree OK: $(echo "$found" | wc -l) files"

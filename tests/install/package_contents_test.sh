#!/usr/bin/env bash
# The Debian package: its name, its control fields, exactly the intended
# files with the right owners and modes, stripped programs that still run.
# Usage: package_contents_test.sh BUILD_DIR VERSION MONITOR(0|1)
set -euo pipefail
build=$1
export QUARLO_VERSION=$2 QUARLO_MONITOR=$3
. "$(dirname "$0")/common.sh"

deb=$build/package/quarlo_${QUARLO_VERSION}_amd64.deb
[ -f "$deb" ] || fail "no package $deb; found: $(ls "$build/package")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quarlo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$QUARLO_VERSION" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = hamradio ] || fail "Section: $(field Section)"
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
# From shlibdeps (the libraries the programs link) and the display plugins.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
description=$(field Description)
summary=$(head -1 <<<"$description")
[ -n "$summary" ] && [ ${#summary} -le 80 ] || fail "the short description is empty or too long: '$summary'"
[ "$(wc -l <<<"$description")" -ge 4 ] || fail "no long description: $description"
grep -q dialout <<<"$description" || fail "the description does not name the group dialout"

# Every entry: the files, and the folders that lead to them.
listing=$(dpkg-deb -c "$deb")
paths=$(awk '{print $6}' <<<"$listing" | sed -e 's|^\./||' -e 's|/$||' | grep -v '^$' | LC_ALL=C sort)
wanted=$(expected_files | sed 's|^|usr/|' | while read -r f; do
  d=$f
  while [ "$d" != . ]; do echo "$d"; d=$(dirname "$d"); done
done | LC_ALL=C sort -u)
diff <(echo "$wanted") <(echo "$paths") || fail "the package's entries (>) are not the intended ones (<)"

awk '{print $1, $2, $6}' <<<"$listing" | while read -r mode owner path; do
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
  case $path in
    */) want=drwxr-xr-x ;;
    ./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for p in $(programs); do
  file "$root/usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file "$root/usr/bin/$p")"
done
check_installed "$root/usr"
echo "package OK: $deb"

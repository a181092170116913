#!/usr/bin/env bash
# Installs the Debian package with apt-get as a user would, checks the
# installed programs, manual pages and desktop entry, removes it again and
# checks that nothing is left behind. Needs root; skipped otherwise, and
# skipped when the machine has quarlo installed already (it is not ours to
# replace), unless an earlier run of this test was stopped before it could
# remove it. Test runs on one machine take turns through a lock.
# Usage: package_apt_test.sh BUILD_DIR VERSION MONITOR(0|1)
set -euo pipefail
build=$1
export QUARLO_VERSION=$2 QUARLO_MONITOR=$3
. "$(dirname "$0")/common.sh"
skip=77

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit $skip; }
deb=$build/package/quarlo_${QUARLO_VERSION}_amd64.deb
[ -f "$deb" ] || fail "no package $deb"

lock=/run/lock/quarlo-package-test
mkdir -p /run/lock
exec 9>"$lock.lock"
flock -w 900 9 || fail "another package test holds $lock.lock"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
installed() { dpkg-query -W -f='${db:Status-Status}' quarlo 2>/dev/null | grep -qx installed; }
# dpkg knows the package in any state, half-installed ones too.
known() { dpkg-query -W quarlo >/dev/null 2>&1; }
# The mark says that the installed package is this test's own.
if [ -e "$lock.installed" ]; then
  if known; then "${apt[@]}" purge quarlo >/dev/null 2>&1 || fail "cannot remove the package a stopped test left"; fi
  rm -f "$lock.installed"
fi
if installed; then
  echo "SKIP: quarlo is installed on this machine; remove it to run this test"
  exit $skip
fi

# apt's download user must be able to read the package.
work=$(mktemp -d)
chmod 755 "$work"
cp "$deb" "$work/"
cleanup() {
  if [ -e "$lock.installed" ]; then
    if known; then "${apt[@]}" purge quarlo >/dev/null 2>&1; fi
    known || rm -f "$lock.installed"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

# What the package holds, and which of its folders exist before it comes.
entries=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\.||' -e 's|/$||' | grep -v '^$')
existed=$(while read -r e; do [ -e "$e" ] && echo "$e"; done <<<"$entries" || true)

touch "$lock.installed"
log=$("${apt[@]}" install --no-install-recommends "$work/$(basename "$deb")" 2>&1) ||
  fail "apt-get install failed: $log"
installed || fail "quarlo is not installed after apt-get install: $log"
# The dependencies are there already on a machine that builds Quarlo: the
# package alone comes, and removing it alone leaves the machine as it was.
grep -q '^0 upgraded, 1 newly installed, 0 to remove' <<<"$log" ||
  fail "apt-get did more than install quarlo: $log"
while read -r e; do [ -e "$e" ] || fail "$e is missing after the install"; done <<<"$entries"

check_installed /usr
[ "$(command -v quarlo)" = /usr/bin/quarlo ] || fail "quarlo is not found on PATH: $(command -v quarlo)"
[ "$(man -w quarlo)" = /usr/share/man/man1/quarlo.1.gz ] || fail "man finds $(man -w quarlo 2>&1) for quarlo"
for p in $(programs); do
  out=$(MANWIDTH=80 man "$p" 2>&1 | col -b) || fail "man $p: $out"
  grep -q "^NAME" <<<"$out" || fail "man $p shows no page: $out"
done

log=$("${apt[@]}" purge quarlo 2>&1) || fail "apt-get purge failed: $log"
rm -f "$lock.installed"
if known; then
  fail "dpkg still knows quarlo after purging it: $(dpkg-query -W -f='${db:Status-Abbrev}' quarlo)"
fi
while read -r e; do
  grep -qxF -- "$e" <<<"$existed" && continue
  [ ! -e "$e" ] || fail "$e is left behind"
done <<<"$entries"
left=$(find /usr /etc /var/lib/dpkg/info -name '*quarlo*' -o -name 'civsim*' 2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
echo "package installed and removed cleanly"

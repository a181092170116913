# Shared by the install and package tests: what an installation holds and
# how its programs, desktop entry, icon and manual pages are checked.
# Sourced with QUARLO_VERSION and QUARLO_MONITOR (1 when quarlo-monitor is
# built) set.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

programs() {
  echo quarlo civsim
  [ "$QUARLO_MONITOR" = 1 ] && echo quarlo-monitor
  return 0
}

# Every file an installation holds, relative to its prefix, sorted.
expected_files() {
  local p
  {
    for p in $(programs); do
      echo "bin/$p"
      echo "share/man/man1/$p.1.gz"
    done
    echo share/applications/quarlo.desktop
    echo share/icons/hicolor/scalable/apps/quarlo.svg
  } | LC_ALL=C sort
}

# The long options named in a text (a --help output, a manual page's
# source with its escapes removed), one a line, sorted.
long_options() {
  sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' | grep -oE -- '--[a-z0-9][a-z0-9-]*' | LC_ALL=C sort -u
}

# check_installed PREFIX: the installed programs answer --version and
# --help without a display, the desktop entry validates and names what is
# installed, the icon is well-formed, and each manual page renders cleanly,
# carries the version and documents exactly the options of its --help.
check_installed() {
  local prefix=$1 p out page
  # No display and no offscreen platform: these must never start Qt.
  local run=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

  out=$("${run[@]}" "$prefix/bin/quarlo" --version) || fail "quarlo --version failed"
  [ "$out" = "quarlo $QUARLO_VERSION" ] || fail "quarlo --version printed '$out'"
  out=$("${run[@]}" "$prefix/bin/civsim" --version) || fail "civsim --version failed"
  [ "$out" = "civsim $QUARLO_VERSION" ] || fail "civsim --version printed '$out'"

  for p in $(programs); do
    out=$("${run[@]}" "$prefix/bin/$p" --help) || fail "$p --help failed"
    grep -qiE "^usage: +$p( |$)" <<<"$out" || fail "$p --help printed no usage line: $out"

    page=$prefix/share/man/man1/$p.1.gz
    local src warnings
    src=$(gzip -dc "$page") || fail "$page is no gzip file"
    grep -q "^\.TH .*\"Quarlo $QUARLO_VERSION\"" <<<"$src" || fail "$page does not carry version $QUARLO_VERSION"
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 <<<"$src" 2>&1)
    [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
    local drift
    drift=$(diff <(long_options <<<"$out") <(long_options <<<"$src")) ||
      fail "$p: the options of --help (<) and of the manual page (>) differ:"$'\n'"$drift"
  done

  local entry=$prefix/share/applications/quarlo.desktop
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$prefix/bin/$exec" ] || fail "the desktop entry starts '$exec', which is not installed"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon '$icon' is not installed"
  xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is no well-formed SVG"
  grep -q '<svg[^>]*viewBox=' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon has no viewBox to scale by"
}

#!/usr/bin/env bash
# Installs what is missing, builds Quarlo and its radio simulator, and starts
# Quarlo on a simulated CI-V bus: the simulator links its bus as COM2 in a
# demo profile of its own, and Quarlo opens COM2 at 9600 baud. Your own
# settings are not touched. Closing Quarlo stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run

build=build/run
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_TESTS=OFF -DQUARLO_BENCH=OFF >/dev/null
cmake --build $build -j"${JOBS:-2}" --target quarlo civsim

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to show Quarlo on; run it on a virtual one with: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

profile=$(mktemp -d -t quarlo-demo-XXXXXX)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$profile"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$profile/quarlo"
cat > "$profile/quarlo/HKCU.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\SOFTWARE\Morvel-soft\icom-civ]
"port"="COM2"
"speed"=dword:00002580
"pnum"=dword:00000002
REG
export XDG_CONFIG_HOME=$profile

$build/tools/civsim/civsim --port 2 >"$profile/civsim.out" 2>"$profile/civsim.log" &
sim=$!
for _ in $(seq 100); do
  grep -q '^COM2 ' "$profile/civsim.out" 2>/dev/null && break
  kill -0 "$sim" 2>/dev/null || { cat "$profile/civsim.log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^COM2 ' "$profile/civsim.out" || { echo "the radio simulator did not start" >&2; exit 1; }

$build/app/quarlo

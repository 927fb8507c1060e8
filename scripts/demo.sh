#!/usr/bin/env bash
# Runs Gleaner on its demo bonus sites: installs what is missing on a fresh
# Debian machine, builds the default preset, starts the demo site on
# 127.0.0.1, prepares demo-run/ with a sites.txt, a WM.ini and a copy of the
# program, opens the window there and stops the demo site when it closes.
# Your own sites.txt and WM.ini are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

# The window needs a display. Without one, say how to get a virtual one and
# stop before anything is installed or built.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so the window cannot open." >&2
  echo "demo: run it on a virtual X display instead:" >&2
  echo "" >&2
  echo "    xvfb-run -a bash scripts/demo.sh" >&2
  echo "" >&2
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "demo: xvfb-run comes with the package xvfb: sudo apt-get install xvfb" >&2
  fi
  exit 2
fi

source scripts/build-packages.sh
packages=("${build_packages[@]}")
# A Wayland session without XWayland needs Qt's Wayland platform plugin.
if [ -z "${DISPLAY:-}" ]; then
  packages+=(qt6-wayland)
fi
bash scripts/install-packages.sh "${packages[@]}"

cmake --preset default
cmake --build --preset default --target gleaner gleaner-demo-site

run_dir=demo-run
mkdir -p "$run_dir"
rm -f "$run_dir/sites.txt" "$run_dir/WM.ini" "$run_dir/port" "$run_dir/gleaner"
cp build/gleaner "$run_dir/gleaner"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The demo site writes sites.txt and WM.ini for its port, then prints the
# port; its request log goes to this terminal and to demo-run/demo-site.log.
build/gleaner-demo-site --port 0 \
  --write-sites "$run_dir/sites.txt" --write-ini "$run_dir/WM.ini" \
  >"$run_dir/port" 2> >(tee "$run_dir/demo-site.log" >&2) &
server_pid=$!

for _ in $(seq 1 100); do
  [ -s "$run_dir/port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: the demo site did not start; see $run_dir/demo-site.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$run_dir/port" ]; then
  echo "demo: the demo site did not report its port" >&2
  exit 1
fi
port=$(head -n 1 "$run_dir/port")

echo "demo: demo site on http://127.0.0.1:$port; working folder $run_dir/"
echo "demo: press \"Старт\", type the code from each picture and press Enter;"
echo "demo: the demo site's log below shows each code it issued."
(cd "$run_dir" && ./gleaner) || status=$?
echo "demo: window closed; stopping the demo site"
exit "${status:-0}"

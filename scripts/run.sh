#!/usr/bin/env bash
# Starts the whole system: installs what is missing, builds, then starts the
# process server and the operator program. With a display both open their
# windows; without one the server runs headless and the operator program runs
# its automatic cycle headless for CYCLES process states (default 60, long
# enough to see the tank fill and drain) and prints them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tanksim client softplcd softplc_link varctl regsvr
bin="$build/bin"
cycles="${CYCLES:-60}"

work=$(mktemp -d "${TMPDIR:-/tmp}/varctl-run.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The engine: softplcd serves "Orvik" with the tank program on a socket in
# the runtime directory; the plug-in that finds it by name is registered, and
# beside it the data control's library, which the operator program creates
# by class.
start_softplcd() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  fi
  "$bin/regsvr" /s "$bin/libsoftplc_link.so"
  "$bin/regsvr" /s "$bin/libvarctl.so"
  "$bin/softplcd" --engine Orvik --program tank >"$work/softplcd.log" 2>&1 &
  pids+=($!)
  local pid=$! i
  for i in $(seq 100); do
    if grep -q '^ready' "$work/softplcd.log"; then
      grep '^listening' "$work/softplcd.log" | sed 's/^/softplcd: /'
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$work/softplcd.log" >&2
      echo "run.sh: softplcd did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "run.sh: softplcd did not get ready" >&2
  return 1
}

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

# Starts tanksim with the given options and waits until it listens.
start_tanksim() {
  "$bin/tanksim" "$@" >"$work/tanksim.log" 2>&1 &
  pids+=($!)
  local pid=$! i
  for i in $(seq 100); do
    if grep -q '^tanksim: listening on port' "$work/tanksim.log"; then
      grep '^tanksim: listening on port' "$work/tanksim.log"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$work/tanksim.log" >&2
      echo "run.sh: tanksim did not start (is port 4444 taken?)" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "run.sh: tanksim did not start listening" >&2
  return 1
}

# In the background so that a signal to this script ends it too.
run_client() {
  "$bin/client" "$@" &
  pids+=($!)
  local status=0
  wait "$!" || status=$?
  return "$status"
}

start_softplcd

# The simulated process answers anyone who connects: keep it on this computer.
if have_display; then
  start_tanksim --listen 127.0.0.1
  # The operator program: connect with "connessione > connetti" to 127.0.0.1.
  run_client
else
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "        The windows of tanksim and client need an X11 or Wayland display,"
  echo "        for example: xvfb-run -a scripts/run.sh, or a desktop session."
  echo "        Running tanksim headless and client's automatic cycle for $cycles states instead."
  start_tanksim --headless --listen 127.0.0.1
  run_client --headless --server 127.0.0.1 --cycles "$cycles"
fi

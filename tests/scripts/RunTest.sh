#!/usr/bin/env bash
# scripts/run on a machine without a display: the window opens on the
# simulator and is pictured, and the user's own settings, with the port
# saved there, stay as they were.
set -euo pipefail
source_dir="$1"
build="$2"
if [ "$(realpath "$build")" != "$(realpath -m "$source_dir/build/default")" ]; then
  echo "scripts/run uses build/default; this build is $build"
  exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config/Brenmoor" "$scratch/run"
chmod 700 "$scratch/run"
settings="$scratch/config/Brenmoor/ULVANE.conf"
printf '[General]\nSerialPort=3\n\n[Ports]\n3=/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0\n' >"$settings"
cp "$settings" "$scratch/before.conf"

env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run" \
  SCREENSHOT="$scratch/shot.png" bash "$source_dir/scripts/run" >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; echo "scripts/run failed"; exit 1; }

if ! cmp -s "$settings" "$scratch/before.conf"; then
  echo "scripts/run changed the user's settings:"
  diff "$scratch/before.conf" "$settings" || true
  exit 1
fi
demo="$build/demo-settings/Brenmoor/ULVANE.conf"
port="$(sed -n 's/^SerialPort=//p' "$demo")"
grep -qx "$port=$scratch/run/ulvane-sim" "$demo" ||
  { echo "the demo's saved port is not the simulator's link:"; cat "$demo"; exit 1; }
[ -s "$scratch/shot.png" ] || { cat "$scratch/out"; echo "no screenshot"; exit 1; }
echo "the demo ran on its own settings; the user's are untouched"

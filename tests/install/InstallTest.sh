#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop would
# find and start the application: programs that run, a valid desktop entry
# whose Exec and Icon resolve inside the prefix.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

for program in ulvane-programmer ulvane ulvane-port ulvane-sim ulvane-fwu; do
  [ -x "$prefix/bin/$program" ] || { echo "missing program: bin/$program"; exit 1; }
done
# grep reads the whole text: with -q it would stop at the match, and a help
# longer than one write would end in SIGPIPE, which pipefail counts.
"$prefix/bin/ulvane-sim" --help | grep -- '--link' >/dev/null || { echo "installed ulvane-sim does not run"; exit 1; }
"$prefix/bin/ulvane" --help | grep -- '11  firmware update failed' >/dev/null || { echo "installed ulvane does not run"; exit 1; }

entry="$prefix/share/applications/ulvane-programmer.desktop"
[ -f "$entry" ] || { echo "missing desktop entry"; exit 1; }
desktop-file-validate "$entry"
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
icon_name="$(sed -n 's/^Icon=//p' "$entry")"
[ -x "$prefix/bin/$exec_name" ] || { echo "Exec=$exec_name is not an installed program"; exit 1; }
icon="$(find "$prefix/share/icons/hicolor" -name "$icon_name.*" | head -n 1)"
[ -n "$icon" ] || { echo "Icon=$icon_name is not in the hicolor theme"; exit 1; }
grep -q '<svg' "$icon" || { echo "the icon is not an SVG picture"; exit 1; }
echo "installed to a scratch prefix: programs, desktop entry and icon in place"

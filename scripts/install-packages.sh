#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet,
# as root or through sudo, and says what it installs. Used by the scripts
# that build (test.sh, demo.sh, bench/run, bench/soak, fuzz/run) so that a
# fresh machine needs nothing by hand. Without dpkg it only names them.
set -euo pipefail

if ! command -v dpkg >/dev/null 2>&1; then
  echo "No dpkg here; make sure these are installed: $*" >&2
  exit 0
fi

missing=()
for p in "$@"; do
  dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "All packages present: $*"
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Cannot install them: not root, and there is no sudo. As root, run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"

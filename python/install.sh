#!/usr/bin/env bash
# Builds the Python module for the system's Python (/usr/bin/python3) and
# installs the package there, with Debian's packages alone: run as root, it
# installs what is missing (python3-dev, python3-pybind11, ...) first.
# DESTDIR=/some/root stages the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ahuff_python >/dev/null
cmake --install build/release --component python
if [ -z "${DESTDIR:-}" ]; then
  cd /
  /usr/bin/python3 -c 'import ahuff; assert ahuff.decompress(ahuff.compress(b"ok")) == b"ok"; print("ahuff installed in", ahuff.__path__[0])'
fi

#!/usr/bin/env bash
# Installs the libraries and the program into a temporary prefix, installs the Python package
# from this folder the way a user would (offline, with Debian's setuptools), and runs its tests
# against that installation. Usage: python/check.sh [BUILD_DIR] (default build/default, built
# with the default preset when it holds no program yet). PYTHON picks the interpreter
# (default /usr/bin/python3, Debian's, which has python3-pandas and python3-pytest).
# PYTEST_ARGS adds arguments to pytest (e.g. "-v", "-k fresh").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build/default}"
python="${PYTHON:-/usr/bin/python3}"

if [ ! -x "$build/bin/discotune" ]; then
  (cd "$root" && cmake --preset default && cmake --build --preset default -j4)
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir="$(dirname "$(find "$work/prefix" -name 'libdiscotune_analysis.so.0' | head -n 1)")"

# Build from a copy, so that the source folder gets no build/ or egg-info.
cp -r "$here" "$work/source"
rm -rf "$work/source/build" "$work/source"/*.egg-info
"$python" -m pip install --quiet --root-user-action=ignore --disable-pip-version-check --no-index --no-build-isolation --no-deps \
  --target "$work/site" "$work/source"

cd "$work"  # the tests import the installed package, never the source folder
PYTHONPATH="$work/site" DISCOTUNE_LIBRARY_DIR="$libdir" LD_LIBRARY_PATH="$libdir" \
  DISCOTUNE_PROGRAM="$work/prefix/bin/discotune" DISCOTUNE_EXAMPLES="$root/examples" \
  "$python" -m pytest -q -p no:cacheprovider ${PYTEST_ARGS:-} "$work/source/tests"

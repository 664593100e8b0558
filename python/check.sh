#!/usr/bin/env bash
# Installs the libraries and the program into a temporary prefix, installs the Python package
# from this folder the way a user would (offline, by its own build backend: no setuptools or
# wheel needed), and runs its tests against that installation. Then every other Python >= 3.9
# on the machine (pyenv's, /usr/local/bin's, uv's) installs the package's sdist the same way,
# and the files it installed must be those its RECORD lists, hash for hash. Usage: python/check.sh [BUILD_DIR] (default build/default, built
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
# The program is found beside the libraries: the prefix's bin is not on PATH.
PYTHONPATH="$work/site" DISCOTUNE_LIBRARY_DIR="$libdir" LD_LIBRARY_PATH="$libdir" \
  DISCOTUNE_EXAMPLES="$root/examples" \
  "$python" -m pytest -q -p no:cacheprovider ${PYTEST_ARGS:-} "$work/source/tests"

# The other interpreters: none need more than pip. Their site-packages may lack pandas, so the
# install is checked by its RECORD and by compiling every module, not by the tests.
sdist="$(cd "$work/source" && "$python" -c 'import _discotune_build as b; print(b.build_sdist(".."))')"
checked=0
for other in "$HOME"/.pyenv/versions/*/bin/python3 /usr/local/bin/python3.[0-9]* \
             "$HOME"/.local/share/uv/python/*/bin/python3; do
  case "$other" in *-config) continue ;; esac
  [ -x "$other" ] || continue
  "$other" -c 'import sys; sys.exit(sys.version_info < (3, 9))' 2>/dev/null || continue
  "$other" -m pip --version >/dev/null 2>&1 || continue
  site="$work/site-$(basename "$(dirname "$(dirname "$other")")")-$checked"
  "$other" -m pip install --quiet --root-user-action=ignore --disable-pip-version-check --no-index \
    --no-build-isolation --no-deps --target "$site" "$work/$sdist"
  "$other" - "$site" <<'CHECK'
import base64, compileall, hashlib, importlib.metadata, sys
site = sys.argv[1]
dist = next(importlib.metadata.distributions(name="discotune", path=[site]))
listed = [f for f in dist.files if f.hash is not None]
for f in listed:
    digest = base64.urlsafe_b64encode(hashlib.sha256(f.read_binary()).digest()).rstrip(b"=")
    assert f.hash.mode == "sha256" and f.hash.value == digest.decode(), f
assert any(str(f) == "discotune/analysis.py" for f in listed), listed
assert dist.metadata["Requires-Python"] == ">=3.9"
assert compileall.compile_dir(site + "/discotune", quiet=1)
try:
    import wheel  # noqa: F401
    needed = "(wheel is installed here, unused)"
except ImportError:
    needed = "without wheel"
print(f"python/check.sh: Python {sys.version.split()[0]} installs discotune "
      f"{dist.version} {needed}: {len(listed)} files as its RECORD lists")
CHECK
  checked=$((checked + 1))
done
echo "python/check.sh: the sdist installed on $checked other interpreter(s)"

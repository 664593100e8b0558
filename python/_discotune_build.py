"""The package's build backend (PEP 517, with PEP 660's editable wheels): pure Python, standard
library only, so that `pip install --no-index --no-build-isolation python/` works on any Python
from 3.9 on with nothing else installed (neither setuptools nor wheel).

The package is pure Python (it reaches the libraries through ctypes), so a wheel is a zip of
the discotune/ folder and its .dist-info: METADATA, WHEEL and RECORD (each file's SHA-256 and
size), written here. The metadata lives below; the version is discotune/__init__.py's
__version__, so that it is written once. SOURCE_DATE_EPOCH, when set, dates the archives'
entries; otherwise they carry a fixed date, so the same sources give the same bytes.
"""

import base64
import gzip
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

NAME = "discotune"
SUMMARY = ("Two-group Bayesian count analysis with a calibrated false discovery level, "
           "from Python")
REQUIRES_PYTHON = ">=3.9"
REQUIRES = ["numpy", "pandas"]
EXTRAS = {"test": ["pytest"], "plot": ["matplotlib"], "anndata": ["anndata"]}
LICENSE = "MIT"

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, NAME)
TAG = "py3-none-any"
# What an sdist holds besides the package: enough to build the wheel again and to test it.
SDIST_FILES = ["pyproject.toml", "_discotune_build.py", "README.md", "check.sh"]


def _version():
    with open(os.path.join(PACKAGE, "__init__.py"), encoding="utf-8") as source:
        found = re.search(r'^__version__ = "([^"]+)"$', source.read(), re.MULTILINE)
    if found is None:
        raise RuntimeError(f"{PACKAGE}/__init__.py sets no __version__")
    return found.group(1)


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _metadata():
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {_version()}",
             f"Summary: {SUMMARY}", f"License: {LICENSE}",
             f"Requires-Python: {REQUIRES_PYTHON}"]
    lines += [f"Requires-Dist: {r}" for r in REQUIRES]
    for extra, requires in EXTRAS.items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requires]
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as readme:
        return "\n".join(lines) + "\n\n" + readme.read()


def _wheel_file():
    return ("Wheel-Version: 1.0\nGenerator: discotune _discotune_build\n"
            f"Root-Is-Purelib: true\nTag: {TAG}\n")


def _package_files():
    """The package's files, as (path in the archive, path on disk), sorted; no caches."""
    files = []
    for folder, subfolders, names in os.walk(PACKAGE):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for name in names:
            if name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, HERE).replace(os.sep, "/"), path))
    return sorted(files)


def _date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        return time.gmtime(max(int(epoch), 315532800))[:6]  # a zip dates from 1980 on
    return (1980, 1, 1, 0, 0, 0)


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, entries):
    """A wheel of `entries` (path in the archive, bytes) and the .dist-info; its file name."""
    dist_info = _dist_info()
    entries = list(entries) + [(f"{dist_info}/METADATA", _metadata().encode("utf-8")),
                               (f"{dist_info}/WHEEL", _wheel_file().encode("utf-8"))]
    record = [_record_line(path, data) for path, data in entries]
    record.append(f"{dist_info}/RECORD,,")
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    name = f"{NAME}-{_version()}-{TAG}.whl"
    target = os.path.join(wheel_directory, name)
    partial = target + ".partial"
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            info = zipfile.ZipInfo(path, date_time=_date())
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    os.replace(partial, target)
    return name


def _read(path):
    with open(path, "rb") as source:
        return source.read()


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory,
                        [(path, _read(disk)) for path, disk in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file puts this folder on sys.path, so the sources are imported where they are.
    return _write_wheel(wheel_directory, [(f"_{NAME}_editable.pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    root = f"{NAME}-{_version()}"
    name = f"{root}.tar.gz"
    target = os.path.join(sdist_directory, name)
    mtime = int(time.mktime(_date() + (0, 0, 0)) - time.timezone)
    files = [(f"{root}/PKG-INFO", _metadata().encode("utf-8"), 0o644)]
    files += [(f"{root}/{n}", _read(os.path.join(HERE, n)), 0o755 if n.endswith(".sh") else 0o644)
              for n in SDIST_FILES]
    files += [(f"{root}/{path}", _read(disk), 0o644) for path, disk in _package_files()]
    tests = os.path.join(HERE, "tests")
    for test in sorted(os.listdir(tests)):
        if test.endswith(".py"):
            files.append((f"{root}/tests/{test}", _read(os.path.join(tests, test)), 0o644))
    partial = target + ".partial"
    with open(partial, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=mtime) as zipped, \
            tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as sdist:
        for path, data, mode in files:
            info = tarfile.TarInfo(path)
            info.size, info.mtime, info.mode = len(data), mtime, mode
            sdist.addfile(info, io.BytesIO(data))
    os.replace(partial, target)
    return name

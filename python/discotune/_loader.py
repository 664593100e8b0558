"""Finding and loading the shared libraries.

A library is looked for, in this order, in the folder named by DISCOTUNE_LIBRARY_DIR, then
where the dynamic loader finds it (LD_LIBRARY_PATH, the ldconfig cache, /usr/lib). Nothing is
loaded at import: the first call that needs a library loads it, and a library that cannot be
found raises LibraryNotFoundError then, naming every place that was tried.
"""

import ctypes
import ctypes.util
import os
import shutil
import tempfile
import threading

ENV_DIR = "DISCOTUNE_LIBRARY_DIR"
SOVERSION = "0"

_lock = threading.Lock()
_loaded = {}


class LibraryNotFoundError(OSError):
    """A shared library of the project could not be found or loaded."""


def _candidates(name):
    """The file names or paths tried for lib<name>, best first."""
    tried = []
    directory = os.environ.get(ENV_DIR)
    if directory:
        for file_name in (f"lib{name}.so.{SOVERSION}", f"lib{name}.so"):
            tried.append(os.path.join(directory, file_name))
    tried.append(f"lib{name}.so.{SOVERSION}")
    found = ctypes.util.find_library(name)
    if found:
        tried.append(found)
    return tried


def library_path(name):
    """The path of the file that lib<name> loads from (symbolic links resolved)."""
    handle = load(name)
    return _path_of(handle)


def _path_of(handle):
    # The loader knows where it found the file: dladdr on one of the library's own symbols.
    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    libdl = ctypes.CDLL(None)
    dladdr = libdl.dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    dladdr.restype = ctypes.c_int
    symbol = None
    for exported in ("dta_version", "zbqlu01_"):
        try:
            symbol = ctypes.cast(getattr(handle, exported), ctypes.c_void_p).value
            break
        except AttributeError:
            continue
    info = DlInfo()
    if symbol is None or dladdr(symbol, ctypes.byref(info)) == 0:
        raise LibraryNotFoundError(f"cannot tell where {handle._name} was loaded from")
    return os.path.realpath(info.dli_fname.decode())


def _open(name):
    errors = []
    for candidate in _candidates(name):
        if os.sep in candidate and not os.path.exists(candidate):
            errors.append(f"{candidate}: no such file")
            continue
        try:
            return ctypes.CDLL(candidate, mode=ctypes.RTLD_LOCAL)
        except OSError as error:
            errors.append(str(error))
    raise LibraryNotFoundError(
        f"lib{name}.so not found; set {ENV_DIR} to the folder holding it (PREFIX/lib after "
        f"`cmake --install`) or add that folder to LD_LIBRARY_PATH. Tried: " + "; ".join(errors))


def load(name):
    """The process-wide handle of lib<name>, loaded on first use."""
    with _lock:
        handle = _loaded.get(name)
        if handle is None:
            handle = _open(name)
            _loaded[name] = handle
        return handle


def load_private_copy(name):
    """A new handle on a private copy of lib<name>'s file: its own generator state and blocks.

    The file is copied to a temporary folder, loaded from there and the copy removed again (the
    mapping stays for the life of the process)."""
    source = library_path(name)
    folder = tempfile.mkdtemp(prefix="discotune-")
    try:
        copy = os.path.join(folder, os.path.basename(source))
        shutil.copyfile(source, copy)
        return ctypes.CDLL(copy, mode=ctypes.RTLD_LOCAL)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

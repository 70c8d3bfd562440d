"""Finding and loading the quovex library, and the exact prototype of every function it exports.

This is the binding layer: each exported function of ``include/quovex.h`` appears here once, with its
argument and result types, and is called through ctypes. The rest of the package builds on it; programs
that want the library's functions one to one may call them through :func:`library` as well.
"""

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char, c_double, c_int, c_short, c_ubyte, c_uint32, c_uint64, c_ushort

from .errors import LibraryError

#: Environment variable naming the library file to load (a full path).
LIBRARY_ENV = "QUOVEX_LIBRARY"

# The prototypes, in the order of include/quovex.h: name -> (result type, argument types).
PROTOTYPES = {
    # Connection
    "QX_GetDllVersion": (c_uint32, []),
    "QX_OpenModule": (c_int, [POINTER(c_char), POINTER(c_ubyte)]),
    "QX_CloseModule": (None, []),
    "QX_GetLastError": (c_int, [POINTER(c_char), c_uint32]),
    "QX_GetLibraryVersion": (c_uint32, []),
    "QX_QuerySlot": (c_int, [c_ushort, POINTER(c_char)]),
    "QX_OpenModuleInSlot": (c_int, [c_ushort, POINTER(c_char), POINTER(c_ubyte)]),
    # ADC channel words and conversion
    "QX_CreateAdcChannel": (c_ushort, [c_ushort, c_ushort, c_ushort]),
    "QX_ProcessSingleAdcSample": (c_int, [c_short, c_ushort, c_ubyte, c_ubyte, POINTER(c_double)]),
    "QX_ProcessAdcArray": (c_int, [POINTER(c_short), c_uint32, c_ubyte, c_ubyte, POINTER(c_double)]),
    # ADC acquisition parameters
    "E154_SetAdcSynchroParameters": (
        c_int,
        [c_ushort, c_ushort, c_ushort, c_ushort, c_ushort, c_ushort, c_short, c_ushort, POINTER(c_ushort),
         c_double, c_double, POINTER(c_double), POINTER(c_double), POINTER(c_double)],
    ),
    "E140_SetAdcSynchroParameters": (
        c_int,
        [c_ushort, c_ushort, c_ushort, c_ushort, c_ushort, c_ushort, c_short, c_ushort, POINTER(c_ushort),
         c_double, c_double, POINTER(c_double), POINTER(c_double), POINTER(c_double)],
    ),
    "E440_SetAdcSynchroParameters": (
        c_int,
        [c_ushort, c_ushort, c_ushort, c_ushort, c_ushort, c_ushort, c_short, c_ushort, POINTER(c_ushort),
         c_double, c_double, c_ushort, c_ushort, POINTER(c_double), POINTER(c_double),
         POINTER(c_double), POINTER(c_double), POINTER(c_double)],
    ),
    "E2010_SetAdcSynchroParameters": (
        c_int,
        [c_ushort, c_ushort, c_ushort, c_ushort, c_uint32, c_ushort, c_uint32, c_ushort, c_ushort, c_short,
         c_ubyte, c_ushort, POINTER(c_ushort), POINTER(c_ushort), POINTER(c_ushort), c_double, c_double,
         POINTER(c_double), POINTER(c_double), POINTER(c_double), POINTER(c_double), POINTER(c_double)],
    ),
    # Single ADC sample
    "QX_DoSingleAdcSample": (c_double, [c_ushort, c_ubyte, POINTER(c_ubyte)]),
    # ADC streaming
    "QX_StartRealTimeAdcSampling": (c_int, [c_uint32, c_uint32]),
    "QX_GetRealTimeAdcData": (
        c_int,
        [POINTER(c_short), c_uint32, c_uint32, c_ubyte, POINTER(c_uint32), POINTER(c_uint32), POINTER(c_ubyte)],
    ),
    "QX_StopRealTimeAdcSampling": (c_int, []),
    "QX_GetAdcStreamCounts": (c_int, [POINTER(c_uint64), POINTER(c_uint64), POINTER(c_uint64)]),
    # DAC streaming
    "QX_StartRealTimeDacSampling": (c_int, [c_uint32, c_uint32]),
    "QX_WriteRealTimeData": (
        c_int, [POINTER(c_short), c_uint32, c_uint32, POINTER(c_uint32), POINTER(c_uint32), POINTER(c_ubyte)],
    ),
    "QX_StopRealTimeDacSampling": (c_int, []),
    # DAC stream parameters
    "QX_E140_SetDacSyncParameters": (c_int, [c_double, c_ubyte, c_ubyte, POINTER(c_double)]),
    "QX_E440_SetDacSyncParameters": (c_int, [c_double, c_ushort, POINTER(c_double)]),
    # DAC output and conversion
    "QX_SetDacVoltage": (c_int, [c_double, c_ushort, c_ubyte]),
    "QX_ProcessDacData": (c_int, [POINTER(c_double), c_uint32, c_ubyte, POINTER(c_short)]),
    # Digital lines
    "QX_GetInputState": (c_ushort, [POINTER(c_ubyte)]),
    "QX_SetOutputState": (c_int, [c_ushort]),
    # Array utilities
    "QX_DetectTrigPointIdx": (
        c_uint32, [POINTER(c_double), c_uint32, c_ubyte, c_double, c_double, POINTER(c_double), POINTER(c_ubyte)],
    ),
    "QX_DecimateArray": (None, [POINTER(c_double), c_uint32, c_uint32, POINTER(c_double)]),
}

_IS_WINDOWS = sys.platform == "win32"
LIBRARY_FILE = "quovex.dll" if _IS_WINDOWS else "libquovex.so"
VENDOR_FILE = "Lusbapi.dll" if _IS_WINDOWS else "libLusbapi.so"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def source_root():
    """The source tree the package sits in (python/quovex of a checkout), or None for an installed copy."""
    root = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
    return root if os.path.isfile(os.path.join(root, "include", "quovex.h")) else None


def candidate_paths():
    """The places searched for the library when no path is given, in order.

    ``QUOVEX_LIBRARY`` when set; the package's own directory (where installing puts the library built
    beside the source tree); then, for a package run from its source tree, that tree's build directories
    (``build/native/bin``, and first ``build/windows/bin`` on Windows); last, on Windows, each directory
    of ``PATH``, as Windows itself finds a program's DLLs (the ``bin`` folder of the Windows package).
    """
    paths = []
    env = os.environ.get(LIBRARY_ENV)
    if env:
        paths.append(env)
    paths.append(os.path.join(_PACKAGE_DIR, LIBRARY_FILE))
    root = source_root()
    if root is not None:
        for preset in ["windows", "native"] if _IS_WINDOWS else ["native"]:
            paths.append(os.path.join(root, "build", preset, "bin", LIBRARY_FILE))
    if _IS_WINDOWS:
        paths.extend(os.path.join(d, LIBRARY_FILE) for d in os.environ.get("PATH", "").split(os.pathsep) if d)
    return paths


class Library:
    """The loaded library: one attribute per exported function, prototypes declared.

    A function that the loaded file does not export is still an attribute; calling it raises
    :class:`LibraryError` naming the function and the file, so an older build fails clearly.
    """

    def __init__(self, path):
        self.path = os.path.abspath(path)
        if not os.path.isfile(self.path):
            raise LibraryError("load", "no library at %s" % self.path)
        directory = os.path.dirname(self.path)
        try:
            if _IS_WINDOWS:
                # An absolute path lets Windows find Lusbapi.dll in the same directory.
                self._dll = ctypes.WinDLL(self.path)
            else:
                # The vendor library next to ours is the one it must bind to, whatever its run path says:
                # loaded first, it satisfies the dependency by name.
                vendor = os.path.join(directory, VENDOR_FILE)
                if os.path.isfile(vendor):
                    self._vendor = ctypes.CDLL(vendor)
                self._dll = ctypes.CDLL(self.path)
        except OSError as exc:
            raise LibraryError("load", "cannot load %s: %s" % (self.path, exc)) from exc
        self.missing = []
        for name, (restype, argtypes) in PROTOTYPES.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                self.missing.append(name)
                setattr(self, name, _missing_function(name, self.path))
                continue
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)

    def __repr__(self):
        return "<quovex.Library %s>" % self.path


def _missing_function(name, path):
    def missing(*args):
        raise LibraryError(name, "not exported by %s; rebuild the library" % path)

    missing.__name__ = name
    return missing


_loaded = None
_load_lock = threading.Lock()


def load_library(path=None):
    """Loads the library and makes it the one the package uses; returns it.

    ``path`` names the library file; without it, the places of :func:`candidate_paths` are tried in order.
    A process holds one library: a second call returns the loaded one, and asking for a different file
    then raises :class:`LibraryError`.
    """
    global _loaded
    with _load_lock:
        if _loaded is not None:
            if path is not None and os.path.abspath(path) != _loaded.path:
                raise LibraryError(
                    "load", "%s is already loaded; a process uses one library, not also %s"
                    % (_loaded.path, os.path.abspath(path)))
            return _loaded
        if path is not None:
            _loaded = Library(path)
            return _loaded
        tried = candidate_paths()
        env = os.environ.get(LIBRARY_ENV)
        if env and not os.path.isfile(env):
            raise LibraryError("load", "%s names %s, which does not exist" % (LIBRARY_ENV, env))
        for candidate in tried:
            if os.path.isfile(candidate):
                _loaded = Library(candidate)
                return _loaded
        raise LibraryError(
            "load", "%s not found; set %s to its path, or build the library (cmake --workflow --preset native) "
            "and install the package again (looked in: %s)" % (LIBRARY_FILE, LIBRARY_ENV, ", ".join(tried)))


def last_error(lib, function):
    """The calling thread's last library failure: (code, message without the leading "function: ")."""
    text = ctypes.create_string_buffer(512)
    code = int(lib.QX_GetLastError(text, len(text)))
    message = text.value.decode("latin-1")
    prefix = function + ": "
    return code, message[len(prefix):] if message.startswith(prefix) else message


def failure(lib, function, error=None, **extra):
    """The exception for the library call that just failed on this thread, carrying its code and message."""
    from .errors import QuovexError

    code, message = last_error(lib, function)
    return (error or QuovexError)(function, message or "failed", code=code, **extra)


def library():
    """The loaded library, loading it from the usual places on first use."""
    return _loaded if _loaded is not None else load_library()


def library_path():
    """The full path of the library the package uses (loading it if needed)."""
    return library().path

"""The constants of the library's public header, ``quovex.h``: the kinds' facts, the stream limits and the
error codes, read from the header that comes with the library the package loaded (next to it, else the one
installed with the package, else the one of the source tree the package sits in), so that the package keeps
no copy of them."""

import os
import re
import threading

from .errors import LibraryError

_DEFINE = re.compile(r"^#define\s+(QX_[A-Z0-9_]+)\s+(0[xX][0-9A-Fa-f]+|[0-9]+\.[0-9]*|[0-9]+)u?\b", re.M)

_lock = threading.Lock()
_values = None


def header_paths(library_path):
    """Where the header is looked for: beside the library file, in the include folder beside the library's
    folder (an installed prefix, the Windows package), in the package, in the source tree."""
    from ._library import source_root

    package_dir = os.path.dirname(os.path.abspath(__file__))
    library_dir = os.path.dirname(library_path)
    paths = [os.path.join(library_dir, "quovex.h"),
             os.path.join(os.path.dirname(library_dir), "include", "quovex.h"),
             os.path.join(package_dir, "quovex.h")]
    root = source_root()
    if root is not None:
        paths.append(os.path.join(root, "include", "quovex.h"))
    return paths


def source_version():
    """The version the source tree's header states, for a package run from its source tree unbuilt."""
    from ._library import source_root

    root = source_root()
    if root is None:
        return "unknown"
    with open(os.path.join(root, "include", "quovex.h"), encoding="latin-1") as f:
        values = parse(f.read())
    return "%d.%d.%d" % (values["QX_VERSION_MAJOR"], values["QX_VERSION_MINOR"], values["QX_VERSION_PATCH"])


def parse(text):
    """The QX_ constants of a header text, name -> int or float."""
    values = {}
    for name, literal in _DEFINE.findall(text):
        if "." in literal:
            values[name] = float(literal)
        else:
            values[name] = int(literal, 0)
    return values


def constants():
    """All QX_ constants of the header, name -> value, read once."""
    global _values
    with _lock:
        if _values is None:
            from ._library import library

            paths = header_paths(library().path)
            for path in paths:
                if os.path.isfile(path):
                    with open(path, encoding="latin-1") as f:
                        _values = parse(f.read())
                    break
            else:
                raise LibraryError("load", "quovex.h not found beside the library (looked in: %s)"
                                   % ", ".join(paths))
        return _values


def value(name):
    """One constant of the header, by its name without the QX_ prefix (``value("STREAM_MAX_RING")``)."""
    return constants()["QX_" + name]

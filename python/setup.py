"""Builds the quovex package. The package's version is the library's, read from the public header; the
library built beside this source tree goes into the package, so that an installed copy finds it.

QUOVEX_BUNDLE_DIR names the directory whose library and header go into the package (by default the source
tree's build/native/bin, build/windows/bin on Windows); set it empty for a package without the library,
which then needs QUOVEX_LIBRARY. On Linux the simulated vendor library beside the library goes in too (it is
the only one there is); on Windows the vendor's own Lusbapi.dll is the module's, and is not copied.
"""

import os
import re
import shutil
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)
BUNDLE_ENV = "QUOVEX_BUNDLE_DIR"
WINDOWS = sys.platform == "win32"
LIBRARY_FILE = "quovex.dll" if WINDOWS else "libquovex.so"
VENDOR_FILE = None if WINDOWS else "libLusbapi.so"
HEADER_FILE = "quovex.h"


def bundle_dir():
    """The directory to take the library from, or None for a package without it."""
    if BUNDLE_ENV in os.environ:
        given = os.environ[BUNDLE_ENV]
        if not given:
            return None
        if not os.path.isfile(os.path.join(given, LIBRARY_FILE)):
            sys.exit("%s=%s holds no %s" % (BUNDLE_ENV, given, LIBRARY_FILE))
        return os.path.abspath(given)
    default = os.path.join(SOURCE_ROOT, "build", "windows" if WINDOWS else "native", "bin")
    return default if os.path.isfile(os.path.join(default, LIBRARY_FILE)) else None


def header_version(path):
    with open(path, encoding="latin-1") as f:
        text = f.read()
    parts = [re.search(r"^#define\s+QX_VERSION_%s\s+(\d+)" % p, text, re.M) for p in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        sys.exit("%s does not state QX_VERSION_MAJOR, _MINOR and _PATCH" % path)
    return ".".join(m.group(1) for m in parts)


def version_header(bundle):
    """The header to take the version from: the source tree's, the bundled library's, or one copied into the
    package folder."""
    candidates = [os.path.join(SOURCE_ROOT, "include", HEADER_FILE)]
    if bundle:
        candidates.append(os.path.join(bundle, HEADER_FILE))
    candidates.append(os.path.join(HERE, "quovex", HEADER_FILE))
    for path in candidates:
        if os.path.isfile(path):
            return path
    sys.exit("quovex.h not found: build the package from the source tree, or copy the header into quovex/")


class BuildWithLibrary(build_py):
    """Copies the library, its header and the version into the built package."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "quovex")
        bundle = bundle_dir()
        if bundle:
            for name in (LIBRARY_FILE, VENDOR_FILE, HEADER_FILE):
                source = os.path.join(bundle, name) if name else None
                if source and os.path.isfile(source):
                    shutil.copy2(source, os.path.join(target, name))
        with open(os.path.join(target, "_version.py"), "w", encoding="utf-8") as f:
            f.write('"""Written when the package was built."""\n\nVERSION = "%s"\n' % VERSION)


class BinaryWhenBundled(Distribution):
    """A package holding the library is for this platform only, and its wheel says so."""

    def has_ext_modules(self):
        return bundle_dir() is not None


VERSION = header_version(version_header(bundle_dir()))

setup(version=VERSION, cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryWhenBundled)

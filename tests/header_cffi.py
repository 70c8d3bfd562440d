#!/usr/bin/env python3
"""quovex.h as FFI loaders read it: Python's cffi parses the header's declarations itself, preprocessed
for Windows (the _WIN32 branch, __stdcall) and natively with QX_NO_EXPORT_ATTRIBUTES defined, and calls
the library through each. Every export of the .def file must be declared.

    header_cffi.py C_COMPILER SOURCE_DIR LIBRARY
"""

import re
import subprocess
import sys

import cffi

FORMS = {"windows": ["-D_WIN32"], "native": ["-DQX_NO_EXPORT_ATTRIBUTES"]}


def declarations(cc, header, defines):
    return subprocess.run([cc, "-E", "-P", "-x", "c", *defines, header], check=True, capture_output=True,
                          text=True).stdout


def exports(def_path):
    with open(def_path, encoding="ascii") as f:
        return [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]


def constants(header):
    with open(header, encoding="ascii") as f:
        text = f.read()
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^#define (QX_\w+) +(\d+)u?\b", text, re.M)}


def check(form, ffi, lib, names, values):
    for name in names:
        assert isinstance(ffi.typeof(getattr(lib, name)), ffi.CType), "%s: %s not declared" % (form, name)
    version = (values["QX_VERSION_MAJOR"] << 24) | (values["QX_VERSION_MINOR"] << 16) | values[
        "QX_VERSION_PATCH"]
    assert lib.QX_GetLibraryVersion() == version, form
    name = ffi.new("char[]", values["QX_MODULE_NAME_SIZE"])
    kind = ffi.new("unsigned char *")
    assert lib.QX_OpenModule(name, kind) == 1, form
    assert ffi.string(name) == b"E440E" and kind[0] == values["QX_KIND_E440"], (form, ffi.string(name), kind[0])
    text = ffi.new("char[]", 256)
    assert lib.QX_QuerySlot(values["QX_SLOT_COUNT"], name) == 0, form
    assert lib.QX_GetLastError(text, 256) == values["QX_ERR_ARGUMENT"], form
    assert ffi.string(text).startswith(b"QX_QuerySlot: slot 127 is beyond the last slot"), ffi.string(text)
    volts = ffi.new("double *")
    assert lib.QX_ProcessSingleAdcSample(8000, lib.QX_CreateAdcChannel(0, 0, 0), 0, 1, volts) == 1, form
    assert volts[0] == 10.0, (form, volts[0])
    lib.QX_CloseModule()
    print("%s: %d exports declared and called" % (form, len(names)))


def main(cc, source, library):
    header = source + "/include/quovex.h"
    names = exports(source + "/src/quovex.def")
    values = constants(header)
    for form, defines in FORMS.items():
        ffi = cffi.FFI()
        ffi.cdef(declarations(cc, header, defines))
        check(form, ffi, ffi.dlopen(library), names, values)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])

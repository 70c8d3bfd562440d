"""Reads the prototypes and enumerations of the project's C headers, for the tests: the binding's declared
types are checked against include/quovex.h, and the simulator's control API is declared from sim/qxsim.h."""

import ctypes
import re

_SCALARS = {
    "void": None,
    "int": ctypes.c_int,
    "unsigned": ctypes.c_uint,
    "unsigned int": ctypes.c_uint,
    "uint32_t": ctypes.c_uint32,
    "uint8_t": ctypes.c_uint8,
    "int8_t": ctypes.c_int8,
    "uint16_t": ctypes.c_uint16,
    "int16_t": ctypes.c_int16,
    "int32_t": ctypes.c_int32,
    "uint64_t": ctypes.c_uint64,
    "int64_t": ctypes.c_int64,
    "size_t": ctypes.c_size_t,
    "long": ctypes.c_long,
    "unsigned long": ctypes.c_ulong,
    "unsigned short": ctypes.c_ushort,
    "short": ctypes.c_short,
    "unsigned char": ctypes.c_ubyte,
    "char": ctypes.c_char,
    "double": ctypes.c_double,
}


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def c_type(declaration, const_char_as_text=False):
    """The ctypes type of a C declaration such as 'const unsigned short *_table' (name optional)."""
    declaration = declaration.strip()
    pointers = declaration.count("*")
    words = declaration.replace("*", " ").split()
    is_const = "const" in words
    words = [w for w in words if w != "const"]
    if " ".join(words) not in _SCALARS:
        words = words[:-1]  # the parameter's name
    base = _SCALARS[" ".join(words)]
    if pointers == 0:
        return base
    assert pointers == 1, declaration
    if base is ctypes.c_char and is_const and const_char_as_text:
        return ctypes.c_char_p
    if base is None:
        return ctypes.c_void_p
    return ctypes.POINTER(base)


def prototypes(path, call_macro, const_char_as_text=False):
    """name -> (result type, [argument types]) of every function declared with call_macro; a function
    with a type this reader does not know maps to None."""
    text = _strip_comments(open(path, encoding="utf-8").read())
    pattern = re.compile(r"EXPORT\s+([\w\s\*]+?)\s*" + call_macro + r"\s+(\w+)\s*\(([^)]*)\)\s*;", re.S)
    found = {}
    for result, name, args in pattern.findall(text):
        args = " ".join(args.split())
        try:
            arg_types = [] if args in ("", "void") else [c_type(a, const_char_as_text) for a in args.split(",")]
            found[name] = (c_type(result), arg_types)
        except (KeyError, AssertionError):
            found[name] = None
    return found


def enumerators(path):
    """name -> value of every enumerator of the header's enums."""
    text = _strip_comments(open(path, encoding="utf-8").read())
    values = {}
    for body in re.findall(r"enum\s*\{(.*?)\}", text, flags=re.S):
        value = -1
        for item in body.split(","):
            item = item.strip()
            if not item:
                continue
            if "=" in item:
                name, expr = (s.strip() for s in item.split("=", 1))
                value = int(expr, 0) if re.fullmatch(r"-?(0x)?[0-9a-fA-F]+", expr) else values[expr]
            else:
                name, value = item, value + 1
            values[name] = value
    return values

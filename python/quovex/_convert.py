"""Checks and conversions shared by the package: Python values to the library's integer widths, and numpy
arrays to contiguous buffers of the library's element types."""

import ctypes
import operator

import numpy as np


_U16_MAX = 0xFFFF
_U32_MAX = 0xFFFFFFFF


def integer(name, value, low, high):
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None
    if not low <= value <= high:
        raise ValueError("%s must be from %d to %d, not %d" % (name, low, high, value))
    return value


def u16(name, value):
    return integer(name, value, 0, _U16_MAX)


def s16(name, value):
    return integer(name, value, -0x8000, 0x7FFF)


def u32(name, value):
    return integer(name, value, 0, _U32_MAX)


def flag(value):
    return 1 if value else 0


def count(name, array):
    if array.size > _U32_MAX:
        raise ValueError("%s holds %d elements; the library takes at most %d" % (name, array.size, _U32_MAX))
    return array.size


def int16_array(name, data):
    """data as a contiguous one-dimensional int16 array, refusing values that int16 cannot hold."""
    array = np.asarray(data)
    if array.dtype != np.int16:
        if array.dtype.kind not in "iub":
            raise TypeError("%s must hold integer codes, not %s" % (name, array.dtype))
        if array.size and (array.min() < -0x8000 or array.max() > 0x7FFF):
            raise ValueError("%s holds codes outside -32768..32767" % name)
    return np.ascontiguousarray(array, dtype=np.int16).reshape(-1)


def float64_array(name, data, one_dimensional=False):
    array = np.asarray(data)
    if one_dimensional and array.ndim > 1:
        raise ValueError("%s must be one-dimensional, not of shape %s" % (name, array.shape))
    if array.dtype.kind not in "fiub":
        raise TypeError("%s must hold numbers, not %s" % (name, array.dtype))
    return np.ascontiguousarray(array, dtype=np.float64).reshape(-1)


def u16_table(name, values, length=None):
    """A sequence of unsigned 16-bit values as a ctypes array, padded with zeros to length if given."""
    values = [u16("%s[%d]" % (name, i), v) for i, v in enumerate(values)]
    size = max(len(values), length or 0)
    return (ctypes.c_ushort * max(size, 1))(*values)


def pointer(array, ctype):
    return array.ctypes.data_as(ctypes.POINTER(ctype))


def per_entry(name, value, entries):
    """value repeated for each entry, or the sequence itself when it has one value per entry."""
    if np.ndim(value) == 0:
        return [value] * entries
    values = list(value)
    if len(values) != entries:
        raise ValueError("%s has %d values for %d channels" % (name, len(values), entries))
    return values

"""The library's array utilities on numpy arrays: trigger detection and decimation. No module is needed."""

from ctypes import byref, c_double, c_ubyte

import numpy as np

from . import _convert as cv
from ._library import library


def detect_trigger(data, level, threshold=0.0, rising=True):
    """Index of the first crossing of ``level`` in ``data``, or None.

    Rising (``rising=True``): the sample before lies below ``level`` and the sample at the index, higher
    than it, reaches ``level + threshold``; falling: the sample before lies above ``level`` and the sample
    at the index, lower, reaches ``level - threshold``. The crossing happens between two consecutive
    samples, so the first possible index is 1.
    """
    data = cv.float64_array("data", data, one_dimensional=True)
    value, found = c_double(), c_ubyte()
    index = library().QX_DetectTrigPointIdx(cv.pointer(data, c_double), cv.count("data", data), cv.flag(rising),
                                            float(level), float(threshold), byref(value), byref(found))
    return int(index) if found.value else None


def decimate(data, factor):
    """Every ``factor``-th element of ``data``, starting with the first (a copy for factors 0 and 1)."""
    data = cv.float64_array("data", data, one_dimensional=True)
    factor = cv.u32("factor", factor)
    kept = data.size if factor == 0 else -(-data.size // factor)
    result = np.empty(kept, dtype=np.float64)
    if data.size:
        library().QX_DecimateArray(cv.pointer(data, c_double), cv.count("data", data), factor,
                                   cv.pointer(result, c_double))
    return result

"""quovex from Python: the E154, E140, E440 and E2010 USB data-acquisition modules with numpy.

    import quovex
    with quovex.open_module() as m:
        m.configure_adc(channels=[0, 1, 2, 3], rate_khz=100.0)
        with m.adc_stream() as s:
            block = s.read_frames(10000, timeout=5.0)  # block.volts (10000, 4), block.time in s

The library serves one module per process: opening a module closes the one that was open. Rates are in
kHz, delays in ms, voltages in volts, stream sizes in 16-bit samples. Failures raise :class:`QuovexError`
(or a subclass) naming the library call, with the library's own reason and its ``code`` (a ``QX_ERR_``
value of the header). :func:`list_modules` tells what answers in which slot, and ``open_module(slot=N)``
opens that one. The package finds the library through ``QUOVEX_LIBRARY``, in its own folder (where
installing puts it), or in the build directory of the source tree it runs from; :func:`load_library`
takes a path. ``__version__`` is the library's version the package was built with.
"""

from ._library import LIBRARY_ENV, Library, candidate_paths, library, library_path, load_library
from .arrays import decimate, detect_trigger
from .errors import (LibraryError, ModuleClosedError, OpenError, OverrunError, OverrunWarning, QuovexError,
                     StreamError, StreamTimeout)
from .module import (AdcRates, Kind, Module, ModuleInfo, adc_channel, close_module, dll_version, library_version,
                     list_modules, open_module)
from .recording import Recording, load_recording
from .stream import AdcStream, Block, DacStream

try:
    from ._version import VERSION as __version__  # written when the package was built
except ImportError:  # run from the source tree without building
    from ._header import source_version

    __version__ = source_version()

__all__ = [
    "AdcRates", "AdcStream", "Block", "DacStream", "Kind", "LIBRARY_ENV", "Library", "LibraryError", "Module",
    "ModuleClosedError", "OpenError", "OverrunError", "OverrunWarning", "QuovexError", "StreamError",
    "StreamTimeout", "adc_channel", "candidate_paths", "close_module", "decimate", "detect_trigger",
    "dll_version", "library", "library_path", "library_version", "list_modules", "load_library", "load_recording",
    "ModuleInfo", "open_module", "Recording",
]

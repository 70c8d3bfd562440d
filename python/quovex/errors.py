"""The exceptions and warnings of the package. Every exception names the library call that failed."""


class QuovexError(RuntimeError):
    """A library call failed. ``function`` names the call, and the message says what it means: for a
    failure the library reported, its own message. ``code`` is the library's error code (one of the
    header's ``QX_ERR_`` values), 0 for a refusal of the package itself."""

    def __init__(self, function, message, code=0):
        self.function = function
        self.code = code
        super().__init__("%s: %s" % (function, message))


class LibraryError(QuovexError):
    """The library cannot be found or loaded, or does not export a function."""


class OpenError(QuovexError):
    """No module could be opened. ``kind_index`` is what the library reported: the kind (0 to 3) of a module
    that was found but could not be opened, 255 for a module of unknown name, 0 also when none was found."""

    def __init__(self, function, message, kind_index, code=0):
        self.kind_index = kind_index
        super().__init__(function, message, code)


class ModuleClosedError(QuovexError):
    """The module object was closed, or replaced by a later open, and cannot be used any more."""


class StreamError(QuovexError):
    """A stream failed, most often because its service thread met an error talking to the module.

    ``data`` holds the samples that a read had taken before the failure (an empty array when none)."""

    def __init__(self, function, message, data=None, code=0):
        self.data = data
        super().__init__(function, message, code)


class StreamTimeout(QuovexError, TimeoutError):
    """A stream read or write did not complete in time; the stream goes on.

    For a read, ``data`` holds the samples taken before the time ran out, which the next read does not
    repeat; for a write, ``written`` tells how many words went into the ring."""

    def __init__(self, function, message, data=None, written=0, code=0):
        self.data = data
        self.written = written
        super().__init__(function, message, code)


class OverrunError(StreamError):
    """The ADC ring overflowed: the host read too slowly and the oldest unread samples were overwritten.

    ``data`` holds the samples of the read that found the overrun; the stream goes on."""


class OverrunWarning(UserWarning):
    """Warned instead of :class:`OverrunError` when the stream was opened with ``on_overrun="warn"``."""

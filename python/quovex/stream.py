"""The real-time ADC and DAC streams: numpy arrays in and out of the library's rings.

Each stream object guards its library calls with a lock, so a stream may be stopped (or its module closed)
from one thread while another reads or writes: the stop waits for the call in progress, and the ring is
never released under it. Long waits are made of short library waits, so a read or write never blocks for
long inside the library and notices a stop between two of them.
"""

import threading
import time
import warnings
from ctypes import byref, c_short, c_ubyte, c_uint32

import numpy as np

from . import _convert as cv
from .errors import OverrunError, OverrunWarning, QuovexError, StreamError, StreamTimeout

# The longest single wait inside the library, in ms.
_SLICE_MS = 200

_OVERRUN_MODES = ("raise", "warn", "ignore")


def ring_size(buf_size):
    """The ring the library allocates for a requested size: the next power of two (buf_size >= 1024)."""
    size = 1
    while True:
        size *= 2
        if size >= buf_size:
            return size


def packet_size(requested, ring):
    """The transfer size the library uses: at most half the ring, at least 32, a multiple of 32."""
    size = min(requested, ring // 2)
    size = max(size, 32)
    return (size + 31) // 32 * 32


def _check_buf_size(function, buf_size):
    buf_size = cv.u32("buf_size", buf_size)
    if buf_size < 1024 or buf_size % 2:
        raise ValueError("%s: buf_size must be even and at least 1024, not %d" % (function, buf_size))
    if buf_size > 1 << 30:
        raise ValueError("%s: buf_size %d is beyond what a ring can hold" % (function, buf_size))
    return buf_size


def _library_wait(wait_ms):
    """The shortest time a waiting library call that times out takes: it sleeps wait_ms / 10 + 1 times 10 ms."""
    return (wait_ms // 10 + 1) * 0.010


class _Stream:
    _start_name = _stop_name = _kind_name = None

    def __init__(self, module, buf_size, packet):
        self._module = module
        self._lib = module._lib
        self._lock = threading.Lock()
        self._stopped = False
        self.buf_size = _check_buf_size(self._start_name, buf_size)
        self.ring_size = ring_size(self.buf_size)
        self.packet_size = packet_size(cv.u32("packet_size", packet), self.ring_size)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            self.stop()
        except StreamError:
            if exc is None:
                raise
        return False

    @property
    def stopped(self):
        return self._stopped

    def _check(self, function):
        if self._stopped:
            raise QuovexError(function, "the %s stream has been stopped" % self._kind_name)

    def _start(self, ok):
        if not ok:
            # A start whose thread failed at once leaves a stream to be released; with none, the stop does
            # nothing.
            getattr(self._lib, self._stop_name)()
            self._stopped = True
            return False
        return True

    def stop(self):
        """Stops the stream and releases it; harmless when stopped already.

        Raises :class:`StreamError` if the stream's service thread had met an error at any time."""
        with self._lock:
            if self._stopped:
                return
            self._stopped = True
            ok = getattr(self._lib, self._stop_name)()
            self._forget()
        if not ok:
            raise StreamError(self._stop_name, "the %s stream's service thread met an error talking to the %s"
                              % (self._kind_name, self._module.kind.name))

    close = stop


class AdcStream(_Stream):
    """The running ADC stream of a module; obtain it from :meth:`Module.adc_stream`.

    ``ring_size`` and ``packet_size`` are the sizes the library uses; ``overrun`` is true once samples of
    this stream were lost because the host read too slowly (the library keeps it set for the stream).
    """

    _start_name = "QX_StartRealTimeAdcSampling"
    _stop_name = "QX_StopRealTimeAdcSampling"
    _kind_name = "ADC"

    def __init__(self, module, buf_size, packet, on_overrun):
        if on_overrun not in _OVERRUN_MODES:
            raise ValueError("on_overrun must be one of %s, not %r" % (", ".join(_OVERRUN_MODES), on_overrun))
        if module._adc_stream is not None:
            raise QuovexError(self._start_name, "an ADC stream of this module is running; stop it first")
        super().__init__(module, buf_size, packet)
        self.on_overrun = on_overrun
        self.overrun = False
        self._warned = False
        # A waiting read for more than half the ring would leave the module little room; reads are cut
        # into pieces of at most that.
        self._piece = self.ring_size // 2
        if not self._start(self._lib.QX_StartRealTimeAdcSampling(self.buf_size, packet)):
            raise StreamError(self._start_name,
                              "the ADC stream of the %s did not start: no ADC channels configured (call "
                              "configure_adc()), or the module failed to stream" % module.kind.name)
        module._adc_stream = self

    def _forget(self):
        if self._module._adc_stream is self:
            self._module._adc_stream = None

    def _get(self, out, n, wait_ms, wait):
        """One library call taking up to n samples into out; (result, taken, samples left in the ring)."""
        taken, rest, overflow = c_uint32(0), c_uint32(0), c_ubyte(0)
        with self._lock:
            self._check("QX_GetRealTimeAdcData")
            ok = self._lib.QX_GetRealTimeAdcData(cv.pointer(out, c_short), n, wait_ms, 1 if wait else 0,
                                                 byref(taken), byref(rest), byref(overflow))
        if overflow.value:
            self.overrun = True
        return ok, taken.value, rest.value

    def _report_overrun(self, data):
        # The library's flag stays set for the rest of the stream, so each stream reports one overrun.
        if not self.overrun or self._warned or self.on_overrun == "ignore":
            return
        self._warned = True
        message = "the host fell behind and the oldest unread samples were overwritten"
        if self.on_overrun == "raise":
            raise OverrunError("QX_GetRealTimeAdcData", message, data=data)
        warnings.warn(OverrunWarning("QX_GetRealTimeAdcData: " + message), stacklevel=3)

    def _thread_error(self, data):
        return StreamError("QX_GetRealTimeAdcData", "the ADC stream's service thread met an error talking to the %s"
                           % self._module.kind.name, data=data)

    def read(self, n, timeout=5.0, out=None):
        """Reads exactly n samples (int16 codes, channel after channel of the control table).

        Waits up to ``timeout`` seconds in all, without limit for None. Raises :class:`StreamTimeout`
        (holding the samples taken so far in ``data``) when the time runs out, :class:`StreamError` when the
        service thread failed, and :class:`OverrunError` as ``on_overrun`` says. ``out``, an int16 array of
        at least n elements, receives the samples instead of a new array; the result is then its first n.
        """
        n = cv.u32("n", n)
        if out is None:
            out = np.empty(n, dtype=np.int16)
        elif not (isinstance(out, np.ndarray) and out.dtype == np.int16 and out.ndim == 1
                  and out.flags.c_contiguous and out.size >= n):
            raise TypeError("out must be a contiguous one-dimensional int16 array of at least %d elements" % n)
        result = out[:n]
        deadline = None if timeout is None else time.monotonic() + max(0.0, float(timeout))
        got = 0
        while got < n:
            piece = min(n - got, self._piece)
            if deadline is None:
                wait_ms = _SLICE_MS
            else:
                wait_ms = int(min(_SLICE_MS, max(1.0, (deadline - time.monotonic()) * 1000.0)))
            started = time.monotonic()
            ok, taken, _ = self._get(result[got:], piece, wait_ms, wait=True)
            got += taken
            if not ok:
                if taken or time.monotonic() - started < 0.5 * _library_wait(wait_ms):
                    # Samples delivered with a failure, or a wait cut short: the service thread failed.
                    raise self._thread_error(result[:got].copy())
                if deadline is not None and time.monotonic() >= deadline:
                    self._report_overrun(result[:got].copy())
                    raise StreamTimeout("QX_GetRealTimeAdcData", "%d of %d samples arrived within %g s"
                                        % (got, n, timeout), data=result[:got].copy())
            self._report_overrun(result[:got])
        return result

    def read_available(self, max_n=None):
        """The samples that have arrived, at most max_n (at most the ring's size), without waiting."""
        n = self.ring_size if max_n is None else min(cv.u32("max_n", max_n), self.ring_size)
        out = np.empty(max(n, 1), dtype=np.int16)
        ok, taken, _ = self._get(out, n, 0, wait=False)
        if not ok:
            raise self._thread_error(out[:taken].copy())
        self._report_overrun(out[:taken])
        return out[:taken]

    @property
    def available(self):
        """The number of samples waiting in the ring."""
        ok, _, rest = self._get(np.empty(1, dtype=np.int16), 0, 0, wait=False)
        return rest


class DacStream(_Stream):
    """The running DAC stream of an E140 or E440; obtain it from :meth:`Module.dac_stream`."""

    _start_name = "QX_StartRealTimeDacSampling"
    _stop_name = "QX_StopRealTimeDacSampling"
    _kind_name = "DAC"

    def __init__(self, module, buf_size, packet):
        from .module import Kind

        if module.kind not in (Kind.E140, Kind.E440):
            raise QuovexError(self._start_name, "an %s has no DAC stream" % module.kind.name)
        if module._dac_stream is not None:
            raise QuovexError(self._start_name, "a DAC stream of this module is running; stop it first")
        super().__init__(module, buf_size, packet)
        self.underflow = False
        if not self._start(self._lib.QX_StartRealTimeDacSampling(self.buf_size, packet)):
            raise StreamError(self._start_name, "the DAC stream of the %s did not start" % module.kind.name)
        module._dac_stream = self

    def _forget(self):
        if self._module._dac_stream is self:
            self._module._dac_stream = None

    def _put(self, codes, wait_ms):
        done, free, underflow = c_uint32(0), c_uint32(0), c_ubyte(0)
        with self._lock:
            self._check("QX_WriteRealTimeData")
            ok = self._lib.QX_WriteRealTimeData(cv.pointer(codes, c_short), codes.size, wait_ms, byref(done),
                                                byref(free), byref(underflow))
        # The flag as it stood when the call began: the ring had run empty while the module needed a packet.
        self.underflow = bool(underflow.value)
        return ok, done.value, free.value

    def write(self, codes, timeout=5.0):
        """Puts DAC codes (int16, played in order) into the ring, waiting for room up to ``timeout``
        seconds (None: without limit; 0: no waiting). Raises :class:`StreamTimeout` with ``written``
        when not all of them went in.

        A stream whose service thread has failed takes no more words, and the library does not tell a
        writer so: such a write runs into its time limit (or, without one, waits for ever), and
        :meth:`stop` then raises :class:`StreamError`."""
        codes = cv.int16_array("codes", codes)
        cv.count("codes", codes)
        deadline = None if timeout is None else time.monotonic() + max(0.0, float(timeout))
        done = 0
        while True:
            if deadline is None:
                wait_ms = _SLICE_MS
            else:
                wait_ms = int(min(_SLICE_MS, max(0.0, (deadline - time.monotonic()) * 1000.0)))
            ok, taken, _ = self._put(codes[done:], wait_ms)
            done += taken
            if ok:
                return
            if deadline is not None and time.monotonic() >= deadline:
                raise StreamTimeout("QX_WriteRealTimeData", "%d of %d words went into the ring within %g s; the "
                                    "module takes them slower, or the stream failed (stop() tells)"
                                    % (done, codes.size, timeout), written=done)

    def write_volts(self, volts, calibrate=True, timeout=5.0):
        """Converts voltages (even positions DAC 0, odd DAC 1) to codes and writes them."""
        self.write(self._module.to_dac_codes(volts, calibrate=calibrate), timeout=timeout)

    @property
    def free(self):
        """Room left in the ring, in words (also refreshes ``underflow``)."""
        return self._put(np.empty(1, dtype=np.int16)[:0], 0)[2]

"""The real-time ADC and DAC streams: numpy arrays in and out of the library's rings.

Each stream object guards its library calls with a lock, so a stream may be stopped (or its module closed)
from one thread while another reads or writes: the stop waits for the call in progress, and the ring is
never released under it. Long waits are made of short library waits, so a read or write never blocks for
long inside the library and notices a stop between two of them.
"""

import collections
import math
import threading
import time
import warnings
from ctypes import byref, c_short, c_ubyte, c_uint32, c_uint64

import numpy as np

from . import _convert as cv
from ._header import value as header_value
from ._kinds import dac_frames
from ._library import failure
from .errors import OverrunError, OverrunWarning, QuovexError, StreamError, StreamTimeout

# The longest single wait inside the library, in ms.
_SLICE_MS = 200

_OVERRUN_MODES = ("raise", "warn", "ignore")


def ring_size(buf_size):
    """The ring the library allocates for a requested size: the next power of two (buf_size at least the
    header's ``QX_STREAM_MIN_RING``)."""
    size = 1
    while True:
        size *= 2
        if size >= buf_size:
            return size


def packet_size(requested, ring):
    """The transfer size the library uses: at most half the ring, at least ``QX_STREAM_PACKET_GRANULE`` and
    a multiple of it."""
    granule = header_value("STREAM_PACKET_GRANULE")
    size = min(requested, ring // 2)
    size = max(size, granule)
    return (size + granule - 1) // granule * granule


#: Frames of an ADC stream in volts: ``volts`` (frames, channels) float64, ``time`` the seconds of each frame
#: since the stream's start, ``frame`` each frame's number since the start, both from the library's counts
#: of samples delivered and lost, so that they jump over a gap; ``lost`` the frames lost just before or
#: among them.
Block = collections.namedtuple("Block", "time volts frame lost")

# The default ring holds about a second of samples, a packet about 10 ms of them (as qxacq sizes them).
_RING_SECONDS = 1.0
_PACKET_SECONDS = 0.01
_PACKET_MOST = 1 << 16
# The smallest packet whose service keeps up with the module, as time: measured with bench/adc_packet_sizes.py
# on the simulated modules at each kind's fastest rate, with every core busy: an E2010 at 10 MS/s lost
# samples in the module's FIFO with packets of up to 512 and kept up with 1024. The default keeps a margin
# of 4; a smaller packet asked for is warned about.
_PACKET_KEEPS_UP_SECONDS = 1024 / 10e6
_PACKET_SAFE_SECONDS = 4 * _PACKET_KEEPS_UP_SECONDS


def _power_of_two_at_least(value, low, high):
    size = low
    while size < value and size < high:
        size *= 2
    return size


def default_sizes(samples_per_second):
    """The ring and packet the binding picks for a stream of that many samples per second: the ring
    about a second of them (within the header's ring limits), the packet about 10 ms, never below the
    smallest packet measured to keep up at that rate."""
    ring = _power_of_two_at_least(samples_per_second * _RING_SECONDS, header_value("STREAM_MIN_RING"),
                                  header_value("STREAM_MAX_RING"))
    wanted = max(samples_per_second * _PACKET_SECONDS, samples_per_second * _PACKET_SAFE_SECONDS)
    packet = _power_of_two_at_least(wanted, header_value("STREAM_PACKET_GRANULE"), _PACKET_MOST)
    return ring, min(packet, ring // 2)


def _check_buf_size(function, buf_size):
    buf_size = cv.u32("buf_size", buf_size)
    smallest, largest = header_value("STREAM_MIN_RING"), header_value("STREAM_MAX_RING")
    if buf_size < smallest or buf_size % 2:
        raise ValueError("%s: buf_size must be even and at least %d, not %d" % (function, smallest, buf_size))
    if buf_size > largest:
        raise ValueError("%s: buf_size %d is beyond the largest ring, %d" % (function, buf_size, largest))
    return buf_size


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
        """Raises the start's failure, with the library's reason, after releasing what it left."""
        if not ok:
            error = failure(self._lib, self._start_name, StreamError)
            # A start whose thread failed at once leaves a stream to be released; with none, the stop does
            # nothing.
            getattr(self._lib, self._stop_name)()
            self._stopped = True
            raise error

    def stop(self):
        """Stops the stream and releases it; harmless when stopped already.

        Raises :class:`StreamError` if the stream's service thread had met an error at any time."""
        with self._lock:
            if self._stopped:
                return
            self._stopped = True
            ok = getattr(self._lib, self._stop_name)()
            error = None if ok else failure(self._lib, self._stop_name, StreamError)
            self._forget()
        self._warn_unplayed()
        if error is not None:
            raise error

    def _warn_unplayed(self):
        pass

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
        self.channels = module.adc_channels  # samples per frame
        rates = module.adc_rates
        self.frame_rate_hz = rates.frame_rate_khz * 1000.0 if rates else None
        self.position = 0  # the stream's number of the next sample a read returns
        self.lost = 0  # samples lost to overruns so far
        self.gaps = []  # (frame number of the first frame lost, frames lost), one per loss
        self._warn_small_packet()
        # A waiting read for more than half the ring would leave the module little room; reads are cut
        # into pieces of at most that.
        self._piece = self.ring_size // 2
        self._start(self._lib.QX_StartRealTimeAdcSampling(self.buf_size, packet))
        module._adc_stream = self

    def _warn_small_packet(self):
        if self.frame_rate_hz is None:
            return
        per_second = self.frame_rate_hz * self.channels
        if self.packet_size < per_second * _PACKET_KEEPS_UP_SECONDS:
            warnings.warn("QX_StartRealTimeAdcSampling: packets of %d samples at %.0f samples/s are smaller than "
                          "the service was measured to keep up with (%d): the module may drop samples that "
                          "the library cannot see" % (self.packet_size, per_second,
                                                      math.ceil(per_second * _PACKET_KEEPS_UP_SECONDS)),
                          RuntimeWarning, stacklevel=4)

    def _forget(self):
        if self._module._adc_stream is self:
            self._module._adc_stream = None

    def _get(self, out, n, wait_ms, wait):
        """One library call taking up to n samples into out; (error, taken, samples left in the ring), the
        error None on success, else the library's, for the caller to raise or, for a time-out, to go on."""
        taken, rest, overflow = c_uint32(0), c_uint32(0), c_ubyte(0)
        with self._lock:
            self._check("QX_GetRealTimeAdcData")
            ok = self._lib.QX_GetRealTimeAdcData(cv.pointer(out, c_short), n, wait_ms, 1 if wait else 0,
                                                 byref(taken), byref(rest), byref(overflow))
            error = None if ok else failure(self._lib, "QX_GetRealTimeAdcData", StreamError)
            if taken.value:
                self._place(taken.value)
        if overflow.value:
            self.overrun = True
        return error, taken.value, rest.value

    def _place(self, taken):
        """Places the samples a read just took in the stream, by the library's counts read right after it:
        any loss the read passed over lies just before its first sample."""
        delivered, lost = c_uint64(0), c_uint64(0)
        self._lib.QX_GetAdcStreamCounts(None, byref(delivered), byref(lost))
        first = delivered.value + lost.value - taken
        if lost.value > self.lost:
            skipped = lost.value - self.lost
            self.gaps.append(((first - skipped) // max(self.channels, 1), skipped // max(self.channels, 1)))
            self.lost = lost.value
        self.position = first + taken

    @property
    def counts(self):
        """The library's counts of this stream's samples: (acquired from the module, delivered to the host,
        lost to overruns)."""
        acquired, delivered, lost = c_uint64(0), c_uint64(0), c_uint64(0)
        with self._lock:
            self._check("QX_GetAdcStreamCounts")
            self._lib.QX_GetAdcStreamCounts(byref(acquired), byref(delivered), byref(lost))
        return acquired.value, delivered.value, lost.value

    def _report_overrun(self, data):
        # The library's flag stays set for the rest of the stream, so each stream reports one overrun.
        if not self.overrun or self._warned or self.on_overrun == "ignore":
            return
        self._warned = True
        message = "the host fell behind and the oldest unread samples were overwritten"
        if self.on_overrun == "raise":
            raise OverrunError("QX_GetRealTimeAdcData", message, data=data, code=header_value("ERR_OVERRUN"))
        warnings.warn(OverrunWarning("QX_GetRealTimeAdcData: " + message), stacklevel=3)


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
        return self._read(out[:n], timeout, self._piece, report=True)[0]

    def _read(self, result, timeout, most, report):
        """Fills result by waiting library calls of at most ``most`` samples each, every one of which takes
        all it asks for or nothing; (result, [(offset in result, stream position, samples)] per call).
        Errors carry the samples taken so far in ``data`` and the calls in ``_takes``."""
        n = result.size
        deadline = None if timeout is None else time.monotonic() + max(0.0, float(timeout))
        got = 0
        takes = []
        while got < n:
            piece = min(n - got, most)
            if deadline is None:
                wait_ms = _SLICE_MS
            else:
                wait_ms = int(min(_SLICE_MS, max(1.0, (deadline - time.monotonic()) * 1000.0)))
            error, taken, _ = self._get(result[got:], piece, wait_ms, wait=True)
            if taken:
                takes.append((got, self.position - taken, taken))
            got += taken
            if error is not None:
                if error.code != header_value("ERR_TIMEOUT"):
                    error.data, error._takes = result[:got].copy(), takes
                    raise error
                if deadline is not None and time.monotonic() >= deadline:
                    if report:
                        self._report_overrun(result[:got].copy())
                    timeout_error = StreamTimeout("QX_GetRealTimeAdcData", "%d of %d samples arrived within %g s"
                                                  % (got, n, timeout), data=result[:got].copy(), code=error.code)
                    timeout_error._takes = takes
                    raise timeout_error
            if report:
                self._report_overrun(result[:got])
        return result, takes

    def read_frames(self, n, timeout=5.0, calibrate=True):
        """Reads exactly n frames as a :class:`Block`: their volts, shape (n, channels), with the stored
        calibration unless ``calibrate`` is false, and their times and numbers since the stream's start,
        which jump over the frames lost to an overrun.

        Waits and raises as :meth:`read`; the ``data`` of its exceptions is a :class:`Block` of the whole
        frames taken, and an :class:`OverrunError` comes once the block is whole. A stream that
        :meth:`read` or :meth:`read_available` left inside a frame is refused."""
        n = cv.u32("n", n)
        channels = self.channels
        if not channels or self.frame_rate_hz is None:
            raise QuovexError("read_frames", "the stream's frames are not known: configure_adc() before the start")
        if self.position % channels:
            raise QuovexError("read_frames", "the stream stands %d samples into a frame of %d channels; read() "
                              "the rest of the frame first" % (self.position % channels, channels))
        codes = np.empty(n * channels, dtype=np.int16)
        gaps_before = len(self.gaps)
        most = max(channels, self._piece // channels * channels)
        try:
            codes, takes = self._read(codes, timeout, most, report=False)
        except (StreamError, StreamTimeout) as exc:
            exc.data = self._block(exc.data, exc._takes, gaps_before, calibrate)
            raise
        block = self._block(codes, takes, gaps_before, calibrate)
        self._report_overrun(block)
        return block

    def _block(self, codes, takes, gaps_before, calibrate):
        channels = self.channels
        frames = np.empty(codes.size // channels, dtype=np.int64)
        for offset, position, taken in takes:
            frames[offset // channels:(offset + taken) // channels] = position // channels + np.arange(
                taken // channels)
        volts = self._module.to_volts(codes, calibrate=calibrate, by_channel=True)
        lost = sum(length for _, length in self.gaps[gaps_before:])
        return Block(frames / self.frame_rate_hz, volts, frames, lost)

    def blocks(self, frames, count=None, timeout=5.0, calibrate=True):
        """Blocks of ``frames`` frames each, one :meth:`read_frames` after another, ``count`` of them or
        without end: ``for block in stream.blocks(25000): ...``."""
        frames = cv.integer("frames", frames, 1, 0xFFFFFFFF)
        taken = 0
        while count is None or taken < count:
            yield self.read_frames(frames, timeout=timeout, calibrate=calibrate)
            taken += 1

    def read_available(self, max_n=None):
        """The samples that have arrived, at most max_n (at most the ring's size), without waiting."""
        n = self.ring_size if max_n is None else min(cv.u32("max_n", max_n), self.ring_size)
        # Room for what is there rather than for a whole ring, which may hold seconds of samples.
        n = min(n, self.available)
        out = np.empty(max(n, 1), dtype=np.int16)
        error, taken, _ = self._get(out, n, 0, wait=False)
        if error is not None:
            error.data = out[:taken].copy()
            raise error
        self._report_overrun(out[:taken])
        return out[:taken]

    @property
    def available(self):
        """The number of samples waiting in the ring."""
        _, _, rest = self._get(np.empty(1, dtype=np.int16), 0, 0, wait=False)
        return rest


class DacStream(_Stream):
    """The running DAC stream of an E140 or E440; obtain it from :meth:`Module.dac_stream`.

    The stream carries frames, one word per DAC (DAC 0 first): each write takes whole frames, an (n, 2)
    array or a flat one of even length, so that DAC 0 and DAC 1 never trade places; an odd count is
    refused before anything is written.
    The module takes whole packets (``packet_size`` words) only: words beyond the last whole packet wait
    in the ring until more come. :meth:`flush` pads them to a whole packet so that they play, and
    :meth:`stop` warns (``RuntimeWarning``) when words written were left unplayed.
    """

    _start_name = "QX_StartRealTimeDacSampling"
    _stop_name = "QX_StopRealTimeDacSampling"
    _kind_name = "DAC"

    def __init__(self, module, buf_size, packet):
        if not module.kind.has_dac_stream:
            raise QuovexError(self._start_name, "an %s has no DAC stream" % module.kind)
        if module._dac_stream is not None:
            raise QuovexError(self._start_name, "a DAC stream of this module is running; stop it first")
        super().__init__(module, buf_size, packet)
        self.underflow = False
        self.written = 0  # words put into the ring since the start
        self._frame = module.kind.dac_count  # words per frame
        self._last_frame = np.zeros(self._frame, dtype=np.int16)
        self._start(self._lib.QX_StartRealTimeDacSampling(self.buf_size, packet))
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
            error = None if ok else failure(self._lib, "QX_WriteRealTimeData", StreamError)
        # The flag as it stood when the call began: the ring had run empty while the module needed a packet.
        self.underflow = bool(underflow.value)
        if done.value:
            self.written += done.value
            self._last_frame = np.concatenate([self._last_frame, codes[:done.value]])[-self._frame:]
        return error, done.value, free.value

    def write(self, codes, timeout=5.0):
        """Puts DAC codes (int16, played in order) of whole frames into the ring, waiting for room up to
        ``timeout`` seconds (None: without limit; 0: no waiting). ``codes`` is an (n, 2) array, DAC 0 in
        its first column, or a flat one of even length. Raises :class:`StreamTimeout` with ``written``
        when not all of them went in (write the rest, ``codes`` from ``written`` on, to keep the frames),
        and :class:`StreamError`, with the library's reason, when the stream's service thread has failed and
        takes no more words."""
        codes = cv.int16_array("codes", dac_frames("codes", codes, self._module.kind))
        cv.count("codes", codes)
        self._check_whole_frames(codes.size)
        deadline = None if timeout is None else time.monotonic() + max(0.0, float(timeout))
        done = 0
        while True:
            if deadline is None:
                wait_ms = _SLICE_MS
            else:
                wait_ms = int(min(_SLICE_MS, max(0.0, (deadline - time.monotonic()) * 1000.0)))
            error, taken, _ = self._put(codes[done:], wait_ms)
            done += taken
            if error is None:
                return
            if error.code != header_value("ERR_TIMEOUT"):
                raise error
            if deadline is not None and time.monotonic() >= deadline:
                raise StreamTimeout("QX_WriteRealTimeData", "%d of %d words went into the ring within %g s"
                                    % (done, codes.size, timeout), written=done, code=error.code)

    def _check_whole_frames(self, words):
        if words % self._frame:
            raise ValueError("the DAC stream takes whole frames of %d words (DAC 0, DAC 1), not %d words: an "
                             "(n, 2) array, or a flat one of even length" % (self._frame, words))

    def write_volts(self, volts, calibrate=True, timeout=5.0, beyond_full_scale=False):
        """Converts voltages of whole frames to codes and writes them: an (n, 2) array, DAC 0 in its first
        column, or a flat one of even length (even positions DAC 0, odd DAC 1). Voltages beyond the kind's
        amplitude are refused unless ``beyond_full_scale`` is true."""
        self._check_whole_frames(np.size(dac_frames("volts", volts, self._module.kind)))
        codes = self._module.to_dac_codes(volts, calibrate=calibrate, beyond_full_scale=beyond_full_scale)
        self.write(codes, timeout=timeout)

    @property
    def unplayed(self):
        """Words written beyond the last whole packet: they play only once a packet is complete."""
        return self.written % self.packet_size

    def flush(self, timeout=5.0):
        """Pads the words beyond the last whole packet to a whole packet, repeating the last frame written,
        so that everything written plays (each DAC then holds its own last value)."""
        rest = self.unplayed
        if rest:
            self.write(np.tile(self._last_frame, (self.packet_size - rest) // self._frame), timeout=timeout)

    def _warn_unplayed(self):
        if self.unplayed:
            warnings.warn("QX_StopRealTimeDacSampling: the last %d words written were not played: the DAC plays "
                          "whole packets of %d words; call flush() before stop()" % (self.unplayed, self.packet_size),
                          RuntimeWarning, stacklevel=3)

    @property
    def free(self):
        """Room left in the ring, in words (also refreshes ``underflow``)."""
        return self._put(np.empty(1, dtype=np.int16)[:0], 0)[2]

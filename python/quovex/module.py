"""The open module: connection, ADC configuration, single samples, conversions, DAC output and digital lines.

A loaded copy of the library serves one module and keeps that module's state itself; this layer models it
honestly. :func:`open_module` returns the copy's one :class:`Module`; opening again through the same copy
closes the module that was open (the library does so itself), and the older object then refuses every call.
A module opened with ``library=PATH`` belongs to the copy loaded from that file, and every call of it, its
streams and its conversions goes to that copy's functions.
"""

import collections
import ctypes
import inspect
import math
import threading
import warnings
from ctypes import byref, c_double, c_short, c_ubyte

import numpy as np

from . import _convert as cv
from ._header import value as header_value
from ._kinds import Kind
from ._library import Library, failure, library, load_copy, load_library, loaded_copy, loaded_default
from .errors import ModuleClosedError, OpenError, QuovexError, StreamError
from .stream import AdcStream, DacStream, default_sizes


# The device name each kind reports in its description, before the revision letter.
_DEVICE_NAMES = {Kind.E154: "E154", Kind.E140: "E140", Kind.E440: "E440", Kind.E2010: "E20-10"}

#: What answers in a slot: the slot, the name and revision as the library reports them, and the kind
#: (None for a module of a name that is none of the four).
ModuleInfo = collections.namedtuple("ModuleInfo", "slot name kind")

#: The rates and delay that the module set, which may differ from those asked for.
AdcRates = collections.namedtuple("AdcRates", "adc_rate_khz frame_rate_khz inter_frame_delay_ms")


class _CopyState:
    """What one loaded copy of the library holds: its one open module, and its count of opens."""

    def __init__(self):
        self.lock = threading.RLock()
        self.current = None  # the Module the copy holds open, or None
        self.opens = 0  # open calls so far: a module's settings are the copy's until the next one


_states = {}  # Library -> _CopyState
_states_lock = threading.Lock()


def _state_of(lib):
    with _states_lock:
        return _states.setdefault(lib, _CopyState())


def _held_by_other_copies(lib):
    """The modules that the other loaded copies of the library hold open."""
    with _states_lock:
        return [state.current for other, state in _states.items() if other is not lib and state.current is not None]


def _check_not_held_elsewhere(lib, slot, function):
    """Two copies holding the one module would stop and start each other's streams: a module opened through
    one copy is refused to the others. The first module that answers may be one of theirs, so with other
    copies' modules open the slot must be named."""
    others = _held_by_other_copies(lib)
    if slot is None and others:
        raise QuovexError(function, "%s holds a module open, which may be the first that answers; name the slot "
                          "of this module (open_module(slot=N, ...))" % others[0].library.path)
    for module in others:
        if module.slot == slot:
            raise QuovexError(function, "the module in slot %d is open through %s; close it there first"
                              % (slot, module.library.path))


def _library_of(library_file):
    """The library a call names: the default one for None, a :class:`Library` itself, else the copy
    loaded from that file."""
    if library_file is None:
        return library()
    if isinstance(library_file, Library):
        return library_file
    return load_copy(library_file)


def dll_version(library=None):
    """The vendor library's version number, as it reports it (no module needs to be open). ``library``,
    a path or a :class:`Library`, names the copy that asks; by default the package's library."""
    return int(_library_of(library).QX_GetDllVersion())


def adc_channel(channel, gain=0, differential=False, library=None):
    """The channel word for an E154, E140 or E440 control table: channel 0..31, gain index 0..3, and the
    differential-input bit. (An E2010 control table holds plain channel numbers 0..3 instead.) ``library``
    as for :func:`dll_version`."""
    channel = cv.integer("channel", channel, 0, 31)
    gain = cv.integer("gain", gain, 0, 3)
    return int(_library_of(library).QX_CreateAdcChannel(channel, gain, cv.flag(differential)))


def library_version(library=None):
    """quovex's own version as (major, minor, patch); ``library`` as for :func:`dll_version`."""
    v = int(_library_of(library).QX_GetLibraryVersion())
    return (v >> 24, (v >> 16) & 0xFF, v & 0xFFFF)


def _kind_of_name(name):
    """The kind whose device name the reported name starts with (a revision letter may follow), or None."""
    for kind, device in _DEVICE_NAMES.items():
        rest = name[len(device):]
        if name.upper().startswith(device) and len(rest) <= 1 and not rest.isdigit():
            return kind
    return None


def list_modules(library=None):
    """Every module that answers in a slot of the vendor library, as :class:`ModuleInfo`, lowest slot
    first. An open module stays open, and it answers too. ``library``, a path or a :class:`Library`,
    names the copy that asks (all copies see the same vendor library's slots)."""
    lib = _library_of(library)
    name = ctypes.create_string_buffer(header_value("MODULE_NAME_SIZE"))
    found = []
    with _state_of(lib).lock:
        for slot in range(header_value("SLOT_COUNT")):
            if lib.QX_QuerySlot(slot, name):
                text = name.value.decode("latin-1")
                found.append(ModuleInfo(slot, text, _kind_of_name(text)))
    return found


def open_module(library_path=None, slot=None, library=None):
    """Opens the module in the first occupied slot, or with ``slot`` the one in that slot, and returns it;
    use it as a context manager.

    A loaded copy of the library serves one module: if a module is open already through the same copy, it
    is closed first (its streams are stopped), also when this open then fails, and the older
    :class:`Module` object refuses every call from then on. ``library_path`` names the library file the
    package loads on first use (its default library).

    ``library``, a path, makes the module the copy's loaded from that file (or a :class:`Library`): each
    file is loaded once and keeps its own open module, streams and reasons for failures, so that modules
    opened through copies of the library under different file names are open at once. Without it, the
    module is the default library's. While other copies hold modules open, the slot must be named, and a
    slot that another copy holds is refused (:class:`QuovexError`).

    Raises :class:`OpenError`, with the library's reason and ``code``, when no module can be opened.
    """
    if library_path is not None and library is not None:
        raise TypeError("open_module() takes library_path (the default library) or library (a copy), not both")
    lib = load_library(library_path) if library is None else _library_of(library)
    if slot is not None:
        slot = cv.integer("slot", slot, 0, header_value("SLOT_COUNT") - 1)
    function = "QX_OpenModule" if slot is None else "QX_OpenModuleInSlot"
    _check_not_held_elsewhere(lib, slot, function)
    state = _state_of(lib)
    with state.lock:
        if state.current is not None:
            state.current._retire("replaced by a later open_module()")
            state.current = None
        name = ctypes.create_string_buffer(header_value("MODULE_NAME_SIZE"))
        index = c_ubyte(0)
        state.opens += 1
        if slot is None:
            ok = lib.QX_OpenModule(name, byref(index))
        else:
            ok = lib.QX_OpenModuleInSlot(slot, name, byref(index))
        if not ok:
            raise failure(lib, function, OpenError, kind_index=index.value)
        state.current = Module(lib, name.value.decode("latin-1"), Kind(index.value), slot)
        return state.current


def close_module(library=None):
    """Closes the open module, if any (its streams are stopped first): the default library's, or with
    ``library`` (a path or a :class:`Library`) the one open through that copy. Loads no library."""
    if library is None:
        lib = loaded_default()
    elif isinstance(library, Library):
        lib = library
    else:
        lib = loaded_copy(library)
    if lib is None:
        return
    state = _state_of(lib)
    with state.lock:
        if state.current is not None:
            state.current.close()


class Module:
    """The open module. Obtain it from :func:`open_module`; do not construct it.

    Attributes: ``kind`` (:class:`Kind`), ``name`` (device name and revision letter as the library reports
    them, such as ``"E440E"``), ``device_name`` and ``revision`` (the name split at its last character when
    the name is longer than the kind's own device name), ``library`` (the :class:`Library`, the loaded copy
    whose functions every call of the module, its streams and its conversions uses), ``slot`` (the slot
    it was opened in, None when it was opened as the first module that answers).
    """

    def __init__(self, lib, name, kind, slot=None):
        self._lib = lib
        self._state = _state_of(lib)
        self.slot = slot
        self.kind = kind
        self.name = name
        base = _DEVICE_NAMES[kind]
        if len(name) > len(base):
            self.device_name, self.revision = name[:-1], name[-1]
        else:
            self.device_name, self.revision = name, ""
        self._closed_reason = None
        self._open_number = self._state.opens
        self._adc_stream = None
        self._dac_stream = None
        self.adc_channels = 0  # channels per frame of the last configure_adc(), 0 before it
        self.adc_rates = None  # the AdcRates of the last configure_adc(), None before it
        self._adc_settings = {}  # the plan of the last configure_adc() that the library took

    def __repr__(self):
        state = "open" if self._closed_reason is None else self._closed_reason
        return "<quovex.Module %s %r, %s>" % (self.kind.name, self.name, state)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        # An exception on its way out is not masked by a stream's failure reported at the close.
        self._close(report=exc is None)
        return False

    # Connection

    @property
    def library(self):
        return self._lib

    @property
    def closed(self):
        return self._closed_reason is not None

    def close(self):
        """Stops this module's streams and closes it; harmless when already closed.

        Raises :class:`StreamError` after closing if a stream reports that it had failed."""
        self._close(report=True)

    def _close(self, report):
        state = self._state
        with state.lock:
            if self._closed_reason is not None:
                return
            error = self._stop_streams()
            if state.current is self:
                self._lib.QX_CloseModule()
                state.current = None
            self._closed_reason = "closed"
        if error is not None and report:
            raise error

    def _retire(self, reason):
        error = self._stop_streams()
        if error is not None:
            warnings.warn(str(error), RuntimeWarning, stacklevel=3)
        self._closed_reason = reason

    def _stop_streams(self):
        first = None
        for stream in (self._adc_stream, self._dac_stream):
            if stream is None:
                continue
            try:
                stream.stop()
            except StreamError as exc:
                first = first or exc
        return first

    def _check(self, function):
        if self._closed_reason is not None:
            raise ModuleClosedError(function, "the %s module object was %s" % (self.kind.name, self._closed_reason))

    def _check_settings(self, function):
        # Conversions use the settings the library keeps for the kind last opened, which still hold after a
        # close, but not once another open was tried.
        if self._open_number != self._state.opens:
            raise ModuleClosedError(function, "the %s module object was %s, and another module opened since; its "
                                    "settings are gone" % (self.kind.name, self._closed_reason))

    # ADC configuration

    def configure_adc(self, **settings):
        """Configures the ADC; returns the :class:`AdcRates` the module actually set.

        Rates are in kHz, delays in ms. Keywords by kind (all but ``rate_khz`` and the channels optional):

        E154, E140: ``channels`` (channel numbers), ``gains`` and ``differential`` (one value, or one per
        channel), or ``control_table`` (channel words); ``rate_khz``, ``inter_frame_delay_ms``,
        ``clock_source``, ``enable_clock_output``, ``input_mode``, ``sync_type``, ``sync_mode``,
        ``sync_channel``, ``sync_threshold``.

        E440: as the E154 without ``enable_clock_output``, and ``correction``, ``fifo_base_address`` and
        ``fifo_length`` (the ADC FIFO in the module's processor memory, in words; by default the header's
        ``QX_E440_ADC_FIFO_DEFAULT_BASE`` and ``_LENGTH``, the memory below the DAC FIFO), ``offset_coefs``
        and ``scale_coefs`` (4 values, one per gain; both omitted: the stored calibration).

        E2010: ``channels`` (plain channel numbers 0..3, up to 256 entries), ``input_ranges`` and
        ``input_switches`` (one value, or 4: one per physical channel), ``rate_khz``,
        ``inter_frame_delay_ms``, ``correction``, ``overload_mode``, ``input_current_control``,
        ``start_source``, ``start_delay``, ``sync_source``, ``stop_after_frames``, ``sync_mode``,
        ``sync_channel``, ``sync_threshold``, ``block_data_marker``, ``offset_coefs`` and ``scale_coefs``
        (3 ranges by 4 channels; both omitted: the stored calibration). The library sets the input range
        of physical channels below the channel count only; a range given for another channel is refused.

        Refused before the module is asked: a rate that is not a positive number, a negative delay, and any
        configuring while the ADC stream runs.
        """
        self._check("configure_adc")
        if self._adc_stream is not None:
            raise QuovexError("configure_adc", "the ADC stream is running; stop it before configuring the ADC")
        _check_rate("rate_khz", settings.get("rate_khz", 1.0))
        if settings.get("inter_frame_delay_ms", 0.0) < 0:
            raise ValueError("inter_frame_delay_ms must be 0 or more, not %r" % settings["inter_frame_delay_ms"])
        configure = {Kind.E154: self._configure_e154_e140, Kind.E140: self._configure_e154_e140,
                     Kind.E440: self._configure_e440, Kind.E2010: self._configure_e2010}[self.kind]
        try:
            inspect.signature(configure).bind(**settings)
        except TypeError as exc:
            allowed = ", ".join(inspect.signature(configure).parameters)
            raise TypeError("configure_adc() for an %s: %s (it takes %s)" % (self.kind.name, exc, allowed)) from None
        return configure(**settings)

    def _control_table(self, channels, gains, differential, control_table):
        size = self.kind.control_table_size
        if control_table is not None:
            if channels is not None:
                raise TypeError("configure_adc() takes channels or control_table, not both")
            words = [cv.u16("control_table[%d]" % i, w) for i, w in enumerate(control_table)]
        else:
            if channels is None:
                raise TypeError("configure_adc() needs channels (or control_table)")
            channels = list(channels)
            gains = cv.per_entry("gains", gains, len(channels))
            modes = cv.per_entry("differential", differential, len(channels))
            words = [adc_channel(c, g, d, library=self._lib) for c, g, d in zip(channels, gains, modes)]
        if not 1 <= len(words) <= size:
            raise ValueError("an %s control table holds 1 to %d channels, not %d" % (self.kind.name, size, len(words)))
        return words

    def _configure_e154_e140(self, *, rate_khz, channels=None, gains=0, differential=False, control_table=None,
                             inter_frame_delay_ms=0.0, clock_source=0, enable_clock_output=False, input_mode=0,
                             sync_type=0, sync_mode=0, sync_channel=0, sync_threshold=0):
        words = self._control_table(channels, gains, differential, control_table)
        function = "%s_SetAdcSynchroParameters" % self.kind.name
        rates = [c_double() for _ in range(3)]
        ok = getattr(self._lib, function)(
            cv.u16("clock_source", clock_source), cv.flag(enable_clock_output), cv.u16("input_mode", input_mode),
            cv.u16("sync_type", sync_type), cv.u16("sync_mode", sync_mode), cv.u16("sync_channel", sync_channel),
            cv.s16("sync_threshold", sync_threshold), len(words), cv.u16_table("control_table", words),
            float(rate_khz), float(inter_frame_delay_ms), *(byref(r) for r in rates))
        return self._configured(function, ok, len(words), rates)

    def _configure_e440(self, *, rate_khz, fifo_base_address=None, fifo_length=None, channels=None, gains=0,
                        differential=False, control_table=None, inter_frame_delay_ms=0.0, correction=False,
                        clock_source=0, input_mode=0, sync_type=0, sync_mode=0, sync_channel=0, sync_threshold=0,
                        offset_coefs=None, scale_coefs=None):
        words = self._control_table(channels, gains, differential, control_table)
        offsets, scales = _coefficients(offset_coefs, scale_coefs, (4,))
        if fifo_base_address is None:
            fifo_base_address = header_value("E440_ADC_FIFO_DEFAULT_BASE")
        if fifo_length is None:
            fifo_length = header_value("E440_ADC_FIFO_DEFAULT_LENGTH")
        rates = [c_double() for _ in range(3)]
        ok = self._lib.E440_SetAdcSynchroParameters(
            cv.flag(correction), cv.u16("clock_source", clock_source), cv.u16("input_mode", input_mode),
            cv.u16("sync_type", sync_type), cv.u16("sync_mode", sync_mode), cv.u16("sync_channel", sync_channel),
            cv.s16("sync_threshold", sync_threshold), len(words), cv.u16_table("control_table", words),
            float(rate_khz), float(inter_frame_delay_ms), cv.u16("fifo_base_address", fifo_base_address),
            cv.u16("fifo_length", fifo_length), offsets, scales, *(byref(r) for r in rates))
        return self._configured("E440_SetAdcSynchroParameters", ok, len(words), rates)

    def _configure_e2010(self, *, rate_khz, channels, input_ranges=None, input_switches=0, inter_frame_delay_ms=0.0,
                         correction=False, overload_mode=0, input_current_control=0, start_source=0, start_delay=0,
                         sync_source=0, stop_after_frames=0, sync_mode=0, sync_channel=0, sync_threshold=0,
                         block_data_marker=False, offset_coefs=None, scale_coefs=None):
        physical = header_value("E2010_CHANNELS")
        channels = [cv.integer("channels[%d]" % i, c, 0, physical - 1) for i, c in enumerate(channels)]
        if not 1 <= len(channels) <= Kind.E2010.control_table_size:
            raise ValueError("an E2010 control table holds 1 to %d channels, not %d"
                             % (Kind.E2010.control_table_size, len(channels)))
        if input_ranges is not None:
            _check_settable_ranges(channels, input_ranges, physical)
        ranges = [cv.integer("input_ranges", r, 0, header_value("E2010_INPUT_RANGES") - 1)
                  for r in cv.per_entry("input_ranges", input_ranges or 0, physical)]
        switches = cv.per_entry("input_switches", input_switches, 4)
        offsets, scales = _coefficients(offset_coefs, scale_coefs, (3, 4))
        rates = [c_double() for _ in range(3)]
        # The range and switch tables always hold 4 entries, one per physical channel, so the library
        # never reads past them whatever the channel count.
        ok = self._lib.E2010_SetAdcSynchroParameters(
            cv.flag(correction), cv.u16("overload_mode", overload_mode),
            cv.u16("input_current_control", input_current_control), cv.u16("start_source", start_source),
            cv.u32("start_delay", start_delay), cv.u16("sync_source", sync_source),
            cv.u32("stop_after_frames", stop_after_frames), cv.u16("sync_mode", sync_mode),
            cv.u16("sync_channel", sync_channel), cv.s16("sync_threshold", sync_threshold),
            cv.flag(block_data_marker), len(channels), cv.u16_table("channels", channels),
            cv.u16_table("input_ranges", ranges), cv.u16_table("input_switches", switches),
            float(rate_khz), float(inter_frame_delay_ms), offsets, scales, *(byref(r) for r in rates))
        return self._configured("E2010_SetAdcSynchroParameters", ok, len(channels), rates)

    def _configured(self, function, ok, channels, rates):
        if not ok:
            raise failure(self._lib, function)
        self.adc_channels = channels
        frame_rate, adc_rate, delay = (r.value for r in rates)
        self.adc_rates = AdcRates(adc_rate, frame_rate, delay)
        return self.adc_rates

    # ADC samples and conversion

    def sample(self, channel, gain=0, differential=False, calibrate=True):
        """One ADC sample of the channel, in volts, outside any stream (not on an E2010)."""
        self._check("QX_DoSingleAdcSample")
        word = adc_channel(channel, gain, differential, library=self._lib)
        ok = c_ubyte(0)
        volts = self._lib.QX_DoSingleAdcSample(word, cv.flag(calibrate), byref(ok))
        if not ok.value:
            raise failure(self._lib, "QX_DoSingleAdcSample")
        return volts

    def convert(self, codes, calibrate=True, volts=True):
        """ADC codes of whole frames (starting at a frame's first channel) as float64 values: volts, or
        with ``volts=False`` the codes corrected by the stored calibration (or unchanged without it)."""
        self._check_settings("QX_ProcessAdcArray")
        codes = cv.int16_array("codes", codes)
        result = np.empty(codes.size, dtype=np.float64)
        ok = self._lib.QX_ProcessAdcArray(cv.pointer(codes, c_short), cv.count("codes", codes), cv.flag(calibrate),
                                          cv.flag(volts), cv.pointer(result, c_double))
        if not ok:
            raise failure(self._lib, "QX_ProcessAdcArray")
        return result

    def to_volts(self, codes, calibrate=True, by_channel=False):
        """ADC codes of whole frames in volts, with the stored calibration unless ``calibrate`` is false.

        With ``by_channel`` the result has one row per frame and one column per channel of the last
        :meth:`configure_adc`. Works after :meth:`close` too (the library keeps the settings)."""
        volts = self.convert(codes, calibrate=calibrate, volts=True)
        if by_channel:
            if not self.adc_channels or volts.size % self.adc_channels:
                raise ValueError("%d codes are not whole frames of %d channels" % (volts.size, self.adc_channels))
            volts = volts.reshape(-1, self.adc_channels)
        return volts

    def convert_code(self, code, channel_word, calibrate=True, volts=True):
        """One code of the given channel word (E2010: channel number) as a float, like :meth:`convert`."""
        self._check_settings("QX_ProcessSingleAdcSample")
        result = c_double()
        if not self._lib.QX_ProcessSingleAdcSample(cv.s16("code", code), cv.u16("channel_word", channel_word),
                                                   cv.flag(calibrate), cv.flag(volts), byref(result)):
            raise failure(self._lib, "QX_ProcessSingleAdcSample")
        return result.value

    # ADC stream

    def adc_stream(self, buf_size=None, packet_size=None, on_overrun="raise"):
        """Starts the ADC stream and returns it (an :class:`AdcStream`; use it as a context manager).

        ``buf_size`` is the ring's size in samples (even, at least 1024; rounded up to a power of two),
        by default about a second of samples at the rate :meth:`configure_adc` set; ``packet_size`` the
        samples per transfer from the module, by default about 10 ms of them, never fewer than the
        service keeps up with at that rate. ``on_overrun`` says what a read does when the host fell
        behind and samples were lost: ``"raise"`` (:class:`OverrunError`), ``"warn"``
        (:class:`OverrunWarning`) or ``"ignore"``; the stream's ``overrun`` tells it in every case, and
        its ``gaps`` where. Configure the ADC first (:meth:`configure_adc`)."""
        self._check("QX_StartRealTimeAdcSampling")
        if buf_size is None or packet_size is None:
            # Unconfigured, the smallest sizes: the library refuses a stream without ADC settings.
            rate = self.adc_rates.frame_rate_khz * 1000.0 * self.adc_channels if self.adc_rates else 0.0
            ring, packet = default_sizes(rate)
            buf_size = ring if buf_size is None else buf_size
            packet_size = packet if packet_size is None else packet_size
        return AdcStream(self, buf_size, packet_size, on_overrun)

    # DAC

    def configure_dac(self, rate_khz, **settings):
        """Sets the DAC stream rate (kHz) and returns the rate the module set; E140 and E440 only.

        E140 keywords: ``sync_with_adc`` (start with the ADC stream), ``zero_on_stop`` (outputs to 0 when
        the stream stops). E440: ``fifo_length`` (required: words of the DAC FIFO in the module's processor
        memory). The library limits the rate to the header's ``QX_E140_DAC_MAX_RATE`` or
        ``QX_E440_DAC_MAX_RATE``. A rate that is not a positive number, and configuring while the DAC stream
        runs, are refused."""
        self._check("configure_dac")
        _check_rate("rate_khz", rate_khz)
        if self._dac_stream is not None:
            raise QuovexError("configure_dac", "the DAC stream is running; stop it before configuring the DAC")
        actual = c_double()
        if self.kind == Kind.E140:
            allowed = {"sync_with_adc", "zero_on_stop"}
            _only(settings, allowed, "configure_dac", self.kind)
            function = "QX_E140_SetDacSyncParameters"
            ok = self._lib.QX_E140_SetDacSyncParameters(
                float(rate_khz), cv.flag(settings.get("sync_with_adc")), cv.flag(settings.get("zero_on_stop")),
                byref(actual))
        elif self.kind == Kind.E440:
            _only(settings, {"fifo_length"}, "configure_dac", self.kind)
            if "fifo_length" not in settings:
                raise TypeError("configure_dac() for an E440 needs fifo_length")
            function = "QX_E440_SetDacSyncParameters"
            ok = self._lib.QX_E440_SetDacSyncParameters(float(rate_khz), cv.u16("fifo_length", settings["fifo_length"]),
                                                        byref(actual))
        else:
            raise QuovexError("configure_dac", "an %s has no DAC stream" % self.kind.name)
        if not ok:
            raise failure(self._lib, function)
        return actual.value

    def set_dac_voltage(self, volts, channel=0, calibrate=True, beyond_full_scale=False):
        """Outputs the voltage on DAC channel ``channel`` (0 to ``kind.dac_count`` - 1) at once.

        A voltage beyond the kind's amplitude (``kind.dac_amplitude``) gives a code beyond full scale,
        which the module may wrap; it is refused unless ``beyond_full_scale`` is true."""
        self._check("QX_SetDacVoltage")
        _check_dac_volts(self.kind, np.asarray([volts], dtype=np.float64), beyond_full_scale)
        channel = cv.u16("channel", channel)
        count = self.kind.dac_count
        if channel >= count:
            raise QuovexError("QX_SetDacVoltage", "DAC %d: an %s has %d DAC channel%s (0%s)"
                              % (channel, self.kind, count, "s" if count > 1 else "",
                                 " to %d" % (count - 1) if count > 1 else ""))
        if not self._lib.QX_SetDacVoltage(float(volts), channel, cv.flag(calibrate)):
            raise failure(self._lib, "QX_SetDacVoltage")

    def to_dac_codes(self, volts, calibrate=True, beyond_full_scale=False):
        """Voltages as DAC stream codes (int16), even positions for DAC 0 and odd ones for DAC 1, in the
        order of the flattened array: an (n, 2) array gives n frames, DAC 0 in its first column.

        Voltages beyond the kind's amplitude are refused unless ``beyond_full_scale`` is true."""
        self._check_settings("QX_ProcessDacData")
        volts = cv.float64_array("volts", volts)
        _check_dac_volts(self.kind, volts, beyond_full_scale)
        codes = np.empty(volts.size, dtype=np.int16)
        ok = self._lib.QX_ProcessDacData(cv.pointer(volts, c_double), cv.count("volts", volts), cv.flag(calibrate),
                                         cv.pointer(codes, c_short))
        if not ok:
            raise failure(self._lib, "QX_ProcessDacData")
        return codes

    def dac_stream(self, buf_size=1 << 16, packet_size=1024):
        """Starts the DAC stream (E140, E440) and returns it (a :class:`DacStream`; a context manager).

        ``buf_size`` is the ring's size in words (even, at least 1024; rounded up to a power of two),
        ``packet_size`` the words per transfer. Set the rate first (:meth:`configure_dac`). The module
        plays two packets of zeros before the words written."""
        self._check("QX_StartRealTimeDacSampling")
        return DacStream(self, buf_size, packet_size)

    # Digital lines

    def read_digital_inputs(self):
        """The digital input lines as one 16-bit word."""
        self._check("QX_GetInputState")
        ok = c_ubyte(0)
        word = self._lib.QX_GetInputState(byref(ok))
        if not ok.value:
            raise failure(self._lib, "QX_GetInputState")
        return int(word)

    def write_digital_outputs(self, state):
        """Sets the digital output lines from one 16-bit word (enabling the outputs on the first write)."""
        self._check("QX_SetOutputState")
        if not self._lib.QX_SetOutputState(cv.u16("state", state)):
            raise failure(self._lib, "QX_SetOutputState")


def _check_rate(name, rate):
    try:
        rate = float(rate)
    except (TypeError, ValueError):
        raise TypeError("%s must be a number, not %r" % (name, rate)) from None
    if not math.isfinite(rate) or rate <= 0:
        raise ValueError("%s must be a finite rate above 0 kHz, not %r" % (name, rate))


def _check_dac_volts(kind, volts, beyond_full_scale):
    if not np.all(np.isfinite(volts)):
        raise ValueError("DAC voltages must be finite numbers")
    amplitude = kind.dac_amplitude
    if not beyond_full_scale and volts.size and np.max(np.abs(volts)) > amplitude:
        raise ValueError("%g V is beyond the %s DAC's +/-%g V; pass beyond_full_scale=True to output it anyway"
                         % (volts[np.argmax(np.abs(volts))], kind, amplitude))


def _check_settable_ranges(channels, input_ranges, physical):
    """The library sets the ranges of physical channels below the channel count only."""
    settable = min(len(channels), physical)
    ranges = cv.per_entry("input_ranges", input_ranges, physical)
    for c in sorted(set(channels)):
        if c >= settable:
            raise ValueError("an E2010 with %d channel(s) in its table sets the input ranges of channels 0 to %d "
                             "only; channel %d keeps the module's range, so input_ranges cannot set it"
                             % (len(channels), settable - 1, c))
    for c in range(settable, physical):
        if np.ndim(input_ranges) != 0 and ranges[c] != 0:
            raise ValueError("input_ranges[%d]: with %d channel(s) the library sets the input ranges of channels 0 to %d "
                             "only" % (c, len(channels), settable - 1))


def _only(settings, allowed, function, kind):
    unknown = sorted(set(settings) - allowed)
    if unknown:
        raise TypeError("%s() for an %s takes no %s (it takes %s)"
                        % (function, kind.name, ", ".join(unknown), ", ".join(sorted(allowed))))


def _coefficients(offsets, scales, shape):
    """The host's correction coefficients as ctypes pointers, or two nulls for the stored calibration."""
    if offsets is None and scales is None:
        return None, None
    if offsets is None or scales is None:
        raise TypeError("give both offset_coefs and scale_coefs, or neither")
    arrays = []
    for name, values in (("offset_coefs", offsets), ("scale_coefs", scales)):
        array = np.ascontiguousarray(values, dtype=np.float64)
        if array.shape != shape:
            raise ValueError("%s must have shape %s, not %s" % (name, shape, array.shape))
        arrays.append(array)
    # The ctypes pointers keep their arrays alive for the call.
    return tuple((c_double * a.size).from_buffer_copy(a.tobytes()) for a in arrays)

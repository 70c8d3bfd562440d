"""The vendor's ADC and DAC parameter records, byte-packed, as the simulated modules hold them: the tests read
what the library sent to a module through the simulator's control API and check it field by field."""

import ctypes
from ctypes import c_double, c_int32, c_int16, c_ubyte, c_uint16, c_uint32

from quovex import Kind


class _Packed(ctypes.Structure):
    _pack_ = 1


class AdcParsE154(_Packed):
    _fields_ = [("ClkSource", c_uint16), ("EnableClkOutput", c_uint16), ("InputMode", c_uint16),
                ("SynchroAdType", c_uint16), ("SynchroAdMode", c_uint16), ("SynchroAdChannel", c_uint16),
                ("SynchroAdPorog", c_int16), ("ChannelsQuantity", c_uint16), ("ControlTable", c_uint16 * 16),
                ("AdcRate", c_double), ("InterKadrDelay", c_double), ("KadrRate", c_double)]


class AdcParsE140(_Packed):
    _fields_ = [("ClkSource", c_uint16), ("EnableClkOutput", c_uint16), ("InputMode", c_uint16),
                ("SynchroAdType", c_uint16), ("SynchroAdMode", c_uint16), ("SynchroAdChannel", c_uint16),
                ("SynchroAdPorog", c_int16), ("ChannelsQuantity", c_uint16), ("ControlTable", c_uint16 * 128),
                ("AdcRate", c_double), ("InterKadrDelay", c_double), ("KadrRate", c_double)]


class AdcParsE440(_Packed):
    _fields_ = [("IsAdcEnabled", c_int32), ("IsCorrectionEnabled", c_int32), ("AdcClockSource", c_uint16),
                ("InputMode", c_uint16), ("SynchroAdType", c_uint16), ("SynchroAdMode", c_uint16),
                ("SynchroAdChannel", c_uint16), ("SynchroAdPorog", c_int16), ("ChannelsQuantity", c_uint16),
                ("ControlTable", c_uint16 * 128), ("AdcRate", c_double), ("InterKadrDelay", c_double),
                ("KadrRate", c_double), ("AdcFifoBaseAddress", c_uint16), ("AdcFifoLength", c_uint16),
                ("AdcOffsetCoefs", c_double * 4), ("AdcScaleCoefs", c_double * 4)]


class SynchroParsE2010(_Packed):
    _fields_ = [("StartSource", c_uint16), ("StartDelay", c_uint32), ("SynhroSource", c_uint16),
                ("StopAfterNKadrs", c_uint32), ("SynchroAdMode", c_uint16), ("SynchroAdChannel", c_uint16),
                ("SynchroAdPorog", c_int16), ("IsBlockDataMarkerEnabled", c_ubyte)]


class AdcParsE2010(_Packed):
    _fields_ = [("IsAdcCorrectionEnabled", c_int32), ("OverloadMode", c_uint16), ("InputCurrentControl", c_uint16),
                ("SynchroPars", SynchroParsE2010), ("ChannelsQuantity", c_uint16), ("ControlTable", c_uint16 * 256),
                ("InputRange", c_uint16 * 4), ("InputSwitch", c_uint16 * 4), ("AdcRate", c_double),
                ("InterKadrDelay", c_double), ("KadrRate", c_double), ("AdcOffsetCoefs", (c_double * 4) * 3),
                ("AdcScaleCoefs", (c_double * 4) * 3)]


ADC_PARS = {Kind.E154: AdcParsE154, Kind.E140: AdcParsE140, Kind.E440: AdcParsE440, Kind.E2010: AdcParsE2010}
SIZES = {AdcParsE154: 72, AdcParsE140: 296, AdcParsE440: 370, AdcParsE2010: 773}
for _record, _size in SIZES.items():
    assert ctypes.sizeof(_record) == _size, _record.__name__


def last_applied_adc_pars(sim, kind, slot=0):
    """The ADC record the library last applied to the module in the slot."""
    record = ADC_PARS[kind]()
    assert sim.LastAppliedAdcPars(slot, ctypes.byref(record), ctypes.sizeof(record)) == 1
    return record

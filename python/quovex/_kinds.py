"""The module kinds, and what a kind decides about the data the binding hands over, such as the shape of
the DAC stream's frames: what the open module and its streams both need."""

import enum

import numpy as np

from ._header import value as header_value


class Kind(enum.IntEnum):
    """The module kinds, numbered as the library numbers them (the header's ``QX_KIND_``); a kind prints
    as its name."""

    E154 = 0
    E140 = 1
    E440 = 2
    E2010 = 3

    def __str__(self):
        return self.name

    def __format__(self, format_code):
        return format(self.name, format_code)

    @property
    def control_table_size(self):
        """Control-table entries the kind's ADC takes: the most channels of a frame."""
        return header_value("%s_CONTROL_TABLE_SIZE" % self.name)

    @property
    def dac_count(self):
        """The kind's DAC channels."""
        return header_value("%s_DAC_COUNT" % self.name)

    @property
    def dac_amplitude(self):
        """The DAC output in volts at full scale: what set_dac_voltage() and the DAC stream can put out."""
        return header_value("DAC_MAX_AMPLITUDE")

    @property
    def has_dac_stream(self):
        return self in (Kind.E140, Kind.E440)


def dac_frames(name, data, kind):
    """data itself when it is flat, or its rows one after another when it is an (n, DAC channels) array."""
    array = np.asarray(data)
    if array.ndim > 1 and (array.ndim != 2 or array.shape[1] != kind.dac_count):
        raise ValueError("%s must be flat or of shape (n, %d), one column per DAC of the %s, not %s"
                         % (name, kind.dac_count, kind, array.shape))
    return array

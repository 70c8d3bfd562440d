"""The simulated vendor library's control API for the tests: QXSIM_ functions as attributes without the
prefix (sim.PlaceModule(0, sim.E140, None)), and the kinds and operations as constants (sim.OP_SUBMIT_READ).
Its prototypes come from sim/qxsim.h, so every control function the header declares is available."""

import ctypes
import os
import sys

import cheader

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(SOURCE_ROOT, "sim", "qxsim.h")


class Simulator:
    def __init__(self, path):
        self.path = path
        loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
        self._dll = loader(path)
        for name, prototype in cheader.prototypes(HEADER, "QXSIM_CALL", const_char_as_text=True).items():
            function = getattr(self._dll, name)
            if prototype is None:
                continue  # a type the header reader does not know: declare it by hand where a test needs it
            function.restype, function.argtypes = prototype
            setattr(self, name[len("QXSIM_"):], function)
        for name, value in cheader.enumerators(HEADER).items():
            setattr(self, name[len("QXSIM_"):], value)
        self.GetDllVersion = self._dll.GetDllVersion
        self.GetDllVersion.restype = ctypes.c_uint32
        self.GetDllVersion.argtypes = []

    def place(self, kind, slot=0, name=None, firmware_running=True):
        """Puts a module of the kind into the slot, its firmware running unless asked otherwise."""
        assert self.PlaceModule(slot, kind, name) == 1
        assert self.SetFirmwareRunning(slot, 1 if firmware_running else 0) == 1

    # The ADC stream engine of the module in slot 0.

    def adc_counting(self, on, first=0, slot=0):
        """Stream codes that count the samples from first on, so that a test sees any gap."""
        assert self.SetAdcStreamCounting(slot, 1 if on else 0, first) == 1

    def adc_stalled(self, on, slot=0):
        assert self.SetAdcStreamStalled(slot, 1 if on else 0) == 1

    def adc_fast(self, on, slot=0):
        """Fill read requests as fast as they come, unpaced by the rate."""
        assert self.SetAdcStreamUnpaced(slot, 1 if on else 0) == 1

    # The DAC stream engine of the module in slot 0.

    def dac_mode(self, mode, slot=0):
        """DAC_PACED, DAC_FAST or DAC_STALLED."""
        assert self.SetDacStreamMode(slot, mode) == 1

    def dac_capture(self, max_words=1 << 20, slot=0):
        """The words the module played, oldest first, as an int16 array."""
        import numpy as np

        words = np.zeros(max_words, dtype=np.int16)
        n = self.ReadDacCapture(slot, words.ctypes.data_as(ctypes.POINTER(ctypes.c_int16)), max_words)
        return words[:n]

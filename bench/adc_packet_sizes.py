"""The smallest ADC packet that the stream's service thread keeps up with, per kind at its fastest rate, measured
on the simulated modules through the Python binding.

A packet too small for the rate costs the service thread more per sample than the module gives it time for:
the module's own FIFO fills and drops samples (the simulator counts them; the library cannot see them). For
each kind and each packet size this streams for a while, reading everything promptly, and reports the
samples the module dropped and how far the host was behind at the end; then again with every core kept busy.

    QUOVEX_LIBRARY=build/native/bin/libquovex.so /usr/bin/python3 bench/adc_packet_sizes.py [--seconds 4]
"""

import argparse
import ctypes
import os
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))
import quovex  # noqa: E402
from quovex._library import VENDOR_FILE  # noqa: E402

# The fastest rate of each kind's ADC, in kHz (the E2010 at its 10 MHz).
FASTEST_KHZ = {quovex.Kind.E154: 120.0, quovex.Kind.E140: 200.0, quovex.Kind.E440: 400.0,
               quovex.Kind.E2010: 10000.0}
PACKETS = [32, 64, 128, 256, 512, 1024, 2048, 4096]


def simulator():
    sim = ctypes.CDLL(os.path.join(os.path.dirname(quovex.library_path()), VENDOR_FILE))
    sim.QXSIM_PlaceModule.argtypes = [ctypes.c_uint, ctypes.c_int, ctypes.c_char_p]
    sim.QXSIM_SetFirmwareRunning.argtypes = [ctypes.c_uint, ctypes.c_int]
    sim.QXSIM_AdcSamplesDropped.argtypes = [ctypes.c_uint]
    sim.QXSIM_AdcSamplesDropped.restype = ctypes.c_uint64
    return sim


def measure(sim, kind, packet, seconds):
    """(samples the module dropped, seconds of samples the host was behind at the end)."""
    sim.QXSIM_Reset()
    sim.QXSIM_PlaceModule(0, int(kind), None)
    sim.QXSIM_SetFirmwareRunning(0, 1)
    with quovex.open_module() as module:
        rates = module.configure_adc(channels=[0, 1, 2, 3], rate_khz=FASTEST_KHZ[kind])
        per_second = rates.frame_rate_khz * 1000.0 * module.adc_channels
        block = np.empty(max(1024, int(per_second / 100)) // 2 * 2, dtype=np.int16)
        with module.adc_stream(packet_size=packet, on_overrun="ignore") as stream:
            start = time.monotonic()
            received = 0
            while time.monotonic() - start < seconds:
                received += stream.read(block.size, out=block, timeout=10.0).size
            behind = (time.monotonic() - start) * per_second - received
            overrun = stream.overrun
        dropped = sim.QXSIM_AdcSamplesDropped(0)
    return dropped, behind / per_second, overrun


def busy_cores():
    """One spinning process per core; the caller ends them."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 2)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=4.0, help="streaming time per measurement")
    parser.add_argument("--kinds", default="E154,E140,E440,E2010")
    args = parser.parse_args()
    sim = simulator()
    kinds = [quovex.Kind[k] for k in args.kinds.split(",")]
    print("kind   rate kHz  packet  cores  dropped samples  behind s  ring overrun")
    for loaded in (False, True):
        spinners = busy_cores() if loaded else []
        try:
            for kind in kinds:
                for packet in PACKETS:
                    dropped, behind, overrun = measure(sim, kind, packet, args.seconds)
                    print("%-6s %8g  %6d  %-5s  %15d  %8.3f  %s" % (kind, FASTEST_KHZ[kind], packet,
                                                                  "busy" if loaded else "idle", dropped, behind,
                                                                  "yes" if overrun else "no"), flush=True)
        finally:
            for p in spinners:
                p.kill()
                p.wait()


if __name__ == "__main__":
    main()

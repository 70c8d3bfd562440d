#!/usr/bin/env python3
"""Records four ADC channels from the first module and plots them, one axis per channel, to a PNG file.

    python3 python/examples/record_four_channels.py --seconds 0.5 --output four_channels.png

It needs no display (matplotlib's Agg backend). With the simulated modules it records whatever module the
simulator's first slot holds (an E440 unless QXSIM_MODULES says otherwise, for example QXSIM_MODULES=E140).
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

try:
    import quovex
except ImportError:  # run from the source tree without installing the package
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import quovex

CHANNELS = [0, 1, 2, 3]


def configure(module, rate_khz):
    """Four channels at the widest input range of the module's kind; returns the rates it set."""
    if module.kind == quovex.Kind.E2010:
        return module.configure_adc(channels=CHANNELS, input_ranges=0, rate_khz=rate_khz)
    return module.configure_adc(channels=CHANNELS, gains=0, rate_khz=rate_khz)


def record(seconds, rate_khz):
    """(module name, frame rate in kHz, the frames as a quovex.Block: time and volts per channel)."""
    with quovex.open_module() as module:
        rates = configure(module, rate_khz)
        frames = max(1, int(seconds * rates.frame_rate_khz * 1000))
        # The binding sizes the ring (about a second) and the packets (about 10 ms) by the rate set.
        with module.adc_stream() as stream:
            block = stream.read_frames(frames, timeout=2 * seconds + 10)
        return module.name, rates.frame_rate_khz, block


def plot(name, frame_rate_khz, block, output):
    times_ms = block.time * 1000.0
    figure, axes = plt.subplots(len(CHANNELS), 1, sharex=True, figsize=(8, 8), constrained_layout=True)
    for channel, axis in zip(CHANNELS, axes):
        axis.plot(times_ms, block.volts[:, channel], linewidth=0.8)
        axis.set_ylabel("ch %d (V)" % channel)
        axis.grid(True, alpha=0.3)
    axes[-1].set_xlabel("time (ms)")
    figure.suptitle("%s: %d frames at %.3f kHz" % (name, block.volts.shape[0], frame_rate_khz))
    figure.savefig(output, dpi=100)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0.5, help="how long to record (default 0.5)")
    parser.add_argument("--rate", type=float, default=100.0, help="ADC rate in kHz (default 100)")
    parser.add_argument("--output", default="four_channels.png", help="the PNG file to write")
    args = parser.parse_args()
    try:
        name, frame_rate_khz, block = record(args.seconds, args.rate)
    except quovex.QuovexError as exc:
        sys.exit("record_four_channels: %s" % exc)
    plot(name, frame_rate_khz, block, args.output)
    print("%s: %d frames of %d channels -> %s" % (name, block.volts.shape[0], len(CHANNELS), args.output))


if __name__ == "__main__":
    main()

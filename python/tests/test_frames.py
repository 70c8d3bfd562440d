"""Frames in volts with their time axis: read_frames() and blocks() place every frame by the library's counts
of samples delivered and lost, so that the time jumps over what an overrun lost; and the default ring and
packet follow the rate. The simulated module's counting data tells each sample's true number."""

import warnings

import numpy as np
import pytest

import quovex
from quovex import Kind
from quovex.stream import _PACKET_SAFE_SECONDS, default_sizes
from test_adc_stream import BOUND_S, wait_until


def counted_volts(m, frames):
    """The volts of the counting codes that frames of the stream carry: sample number modulo 2^16."""
    samples = frames[:, None] * m.adc_channels + np.arange(m.adc_channels)
    codes = (samples % 65536).astype(np.uint16).view(np.int16)
    return m.to_volts(codes.ravel(), calibrate=False, by_channel=True)


def test_frames_come_in_volts_with_their_numbers_and_times(streaming):
    m = streaming(Kind.E440)
    with m.adc_stream() as s:
        first = s.read_frames(300, timeout=BOUND_S)
        second = s.read_frames(700, timeout=BOUND_S, calibrate=False)
    assert first.volts.shape == (300, 4) and first.volts.dtype == np.float64
    np.testing.assert_array_equal(first.frame, np.arange(300))
    np.testing.assert_array_equal(second.frame, np.arange(300, 1000))
    np.testing.assert_allclose(second.time, second.frame / (m.adc_rates.frame_rate_khz * 1000.0))
    np.testing.assert_array_equal(second.volts, counted_volts(m, second.frame))
    np.testing.assert_array_equal(first.volts, m.to_volts(np.arange(1200, dtype=np.int16), by_channel=True))
    assert first.lost == second.lost == 0 and s.gaps == []


def test_after_an_overrun_the_time_axis_jumps_by_what_was_lost(streaming, sim):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    sim.adc_fast(True)
    with m.adc_stream(buf_size=1024, packet_size=256, on_overrun="ignore") as s:
        assert wait_until(lambda: s.available and s.overrun)
        blocks = list(s.blocks(200, count=5, timeout=BOUND_S, calibrate=False))
        lost = s.counts[2]
    frames = np.concatenate([b.frame for b in blocks])
    assert np.all(np.diff(frames) >= 1) and np.any(np.diff(frames) > 1)
    for b in blocks:
        np.testing.assert_array_equal(b.volts, counted_volts(m, b.frame))  # each frame where it really was
        np.testing.assert_allclose(b.time, b.frame / s.frame_rate_hz)
    assert s.lost == lost > 0 and sum(length for _, length in s.gaps) * 4 == lost
    assert sum(b.lost for b in blocks) == frames[-1] + 1 - frames.size  # lost before the first read too
    for start, length in s.gaps:
        assert length > 0 and start + length in frames


def test_an_overrun_raises_with_the_whole_block(streaming, sim):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    sim.adc_fast(True)
    with m.adc_stream(buf_size=1024, packet_size=256) as s:
        assert wait_until(lambda: s.available and s.overrun)
        with pytest.raises(quovex.OverrunError) as overrun:
            s.read_frames(100, timeout=BOUND_S)
        block = overrun.value.data
        assert block.volts.shape == (100, 4) and block.frame.size == 100
        assert s.read_frames(100, timeout=BOUND_S).frame[0] > block.frame[-1]


def test_a_time_out_keeps_the_whole_frames_taken(streaming, sim):
    m = streaming(Kind.E140)
    with m.adc_stream(buf_size=1024, packet_size=64) as s:
        s.read_frames(10, timeout=BOUND_S)
        sim.adc_stalled(True)
        with pytest.raises(quovex.StreamTimeout) as timeout:
            s.read_frames(10 ** 6, timeout=0.3)
    block = timeout.value.data
    assert block.volts.shape[1] == 4 and block.frame.size == block.volts.shape[0]
    np.testing.assert_array_equal(block.frame, np.arange(10, 10 + block.frame.size))


def test_read_frames_refuses_a_stream_left_inside_a_frame(streaming):
    m = streaming(Kind.E154)
    with m.adc_stream() as s:
        s.read(6, timeout=BOUND_S)
        with pytest.raises(quovex.QuovexError, match="read_frames: the stream stands 2 samples into a frame of 4"):
            s.read_frames(10)
        s.read(2, timeout=BOUND_S)
        assert s.read_frames(10, timeout=BOUND_S).frame[0] == 2


@pytest.mark.parametrize("per_second, ring, packet", [
    (100.0, 1024, 32),
    (50e3, 65536, 512),
    (400e3, 524288, 4096),
    (10e6, 16777216, 65536),
])
def test_the_default_ring_holds_a_second_and_a_packet_about_10_ms(per_second, ring, packet):
    assert default_sizes(per_second) == (ring, packet)
    assert per_second <= ring < 2 * per_second or ring == 1024
    assert packet >= per_second * _PACKET_SAFE_SECONDS


def test_the_default_stream_is_sized_by_the_rate_set(streaming):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    with m.adc_stream() as s:
        assert (s.ring_size, s.packet_size) == default_sizes(m.adc_rates.frame_rate_khz * 4000.0)
        assert s.ring_size >= 10 ** 7
    m = streaming(Kind.E154, rate_khz=1.0)
    with m.adc_stream() as s:
        assert (s.ring_size, s.packet_size) == (1024, 32)


def test_a_packet_smaller_than_the_service_keeps_up_with_is_warned_about(streaming):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    with pytest.warns(RuntimeWarning, match="packets of 256 samples at 10000000 samples/s are smaller than the "
                                            "service was measured to keep up with \\(1024\\)"):
        m.adc_stream(packet_size=256).stop()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        m.adc_stream(packet_size=1024).stop()
        m.adc_stream().stop()

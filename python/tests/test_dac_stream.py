"""The DAC stream from numpy: what the module plays, time limits on writes, underflow, failures and stops.

The simulated module records every word it plays; the tests compare that capture with what they wrote.
Waits have generous bounds, and nothing is asserted on elapsed time."""

import threading

import numpy as np
import pytest

import quovex
from quovex import Kind
from test_adc import four_channels
from test_adc_stream import BOUND_S, assert_counting, wait_until

RATE_KHZ = {Kind.E140: 200.0, Kind.E440: 125.0}
SETTINGS = {Kind.E140: {}, Kind.E440: {"fifo_length": 512}}


@pytest.fixture
def dac(open_kind, sim):
    """dac(kind, mode) opens a module of the kind with its DAC rate set and its stream engine in the mode."""

    def opener(kind, mode=None):
        m = open_kind(kind)
        m.configure_dac(RATE_KHZ[kind], **SETTINGS[kind])
        sim.dac_mode(sim.DAC_FAST if mode is None else mode)
        return m

    return opener


def played(sim, count):
    assert wait_until(lambda: sim.DacWordsPlayed(0) >= count), "the module played %d words" % sim.DacWordsPlayed(0)
    return sim.dac_capture()[:count]


def test_e140_plays_two_zero_packets_then_the_words_in_order(dac, sim):
    m = dac(Kind.E140)
    codes = (np.arange(40 * 64) % 4000 - 2000).astype(np.int16)
    with m.dac_stream(buf_size=4096, packet_size=64) as s:
        assert (s.ring_size, s.packet_size) == (4096, 64)
        s.write(codes, timeout=BOUND_S)  # more than the ring holds: the module drains it meanwhile
        capture = played(sim, 2 * 64 + codes.size)
    assert np.all(capture[:128] == 0)
    np.testing.assert_array_equal(capture[128:], codes)


def test_e440_marks_the_dac_channel_in_each_word(dac, sim):
    m = dac(Kind.E440)
    codes = np.random.default_rng(3).integers(-32768, 32767, 16 * 128, endpoint=True).astype(np.int16)
    codes[:2] = [np.int16(-1), 0x0123]  # 0xFFFF and 0x0123
    with m.dac_stream(packet_size=128) as s:
        s.write(codes, timeout=BOUND_S)
        capture = played(sim, 2 * 128 + codes.size).view(np.uint16)
    position = np.arange(codes.size)
    expected = (codes.view(np.uint16) & 0x0FFF) | ((position & 1) << 12)
    assert capture[:128].tolist() == [0] * 128
    assert capture[128:256].tolist() == [(p & 1) << 12 for p in range(128)]  # the second zero packet is marked
    np.testing.assert_array_equal(capture[256:], expected)
    assert capture[256:258].tolist() == [0x0FFF, 0x1123]


def test_volts_are_written_as_codes(dac, sim):
    m = dac(Kind.E140)
    volts = np.sin(np.linspace(0, 4 * np.pi, 64 * 8)) * 4.0
    with m.dac_stream(packet_size=64) as s:
        s.write_volts(volts, calibrate=False, timeout=BOUND_S)
        capture = played(sim, 128 + volts.size)
    np.testing.assert_array_equal(capture[128:], m.to_dac_codes(volts, calibrate=False))


def test_words_short_of_a_packet_wait_for_more(dac, sim):
    m = dac(Kind.E140)
    with m.dac_stream(packet_size=64) as s:
        s.write(np.full(40, 7, dtype=np.int16), timeout=BOUND_S)
        assert wait_until(lambda: sim.DacWordsPlayed(0) >= 128)
        assert wait_until(lambda: s.underflow)  # the module ran out of whole packets
        assert sim.DacWordsPlayed(0) == 128
        s.write(np.full(24, 9, dtype=np.int16), timeout=BOUND_S)
        capture = played(sim, 192)
        assert s.free == s.ring_size  # the last packet left the ring before the module played it
    assert capture[128:].tolist() == [7] * 40 + [9] * 24


def test_a_full_ring_times_out_with_what_went_in(dac, sim):
    m = dac(Kind.E440, mode=sim.DAC_STALLED)
    with m.dac_stream(buf_size=1024, packet_size=64) as s:
        with pytest.raises(quovex.StreamTimeout) as full:
            s.write(np.zeros(5000, dtype=np.int16), timeout=0)
        assert full.value.function == "QX_WriteRealTimeData"
        assert full.value.written == 1024  # the stalled module takes none of them
        assert "of 5000 words went into the ring within 0 s" in str(full.value)
        with pytest.raises(quovex.StreamTimeout) as waited:
            s.write(np.zeros(100, dtype=np.int16), timeout=0.2)
        assert waited.value.written == 0
        assert s.free == 0
        sim.dac_mode(sim.DAC_FAST)
        s.write(np.zeros(3000, dtype=np.int16), timeout=BOUND_S)  # the module takes words again
        s.flush()


def test_a_failing_module_is_reported_by_the_start_or_the_stop(dac, sim):
    m = dac(Kind.E140)
    sim.FailAlways(Kind.E140, sim.OP_SUBMIT_WRITE)
    with pytest.raises(quovex.StreamError) as failure:
        s = m.dac_stream()
        s.stop()
    assert failure.value.function in ("QX_StartRealTimeDacSampling", "QX_StopRealTimeDacSampling")
    sim.ClearFaults()
    with m.dac_stream() as s:  # nothing of the failed stream is left in the way
        s.write(np.zeros(2048, dtype=np.int16), timeout=BOUND_S)


@pytest.mark.parametrize("kind", [Kind.E154, Kind.E2010])
def test_kinds_without_a_dac_stream_are_refused(open_kind, sim, kind):
    m = open_kind(kind)
    with pytest.raises(quovex.QuovexError, match="QX_StartRealTimeDacSampling: an %s has no DAC stream" % kind.name):
        m.dac_stream()


def test_one_dac_stream_at_a_time(dac):
    m = dac(Kind.E440)
    with m.dac_stream() as s:
        with pytest.raises(quovex.QuovexError, match="a DAC stream of this module is running"):
            m.dac_stream()
        s.write(np.zeros(1024, dtype=np.int16))
    with pytest.raises(quovex.QuovexError, match="QX_WriteRealTimeData: the DAC stream has been stopped"):
        s.write(np.zeros(10, dtype=np.int16))


@pytest.mark.parametrize("buf_size", [1000, 1025])
def test_bad_dac_ring_sizes_are_refused(dac, buf_size):
    with pytest.raises(ValueError, match="buf_size must be even and at least 1024"):
        dac(Kind.E140).dac_stream(buf_size=buf_size)


def test_closing_the_module_stops_its_dac_stream(dac, sim):
    m = dac(Kind.E140)
    s = m.dac_stream()
    s.write(np.zeros(4096, dtype=np.int16), timeout=BOUND_S)
    m.close()
    assert s.stopped and sim.DacStreamRunning(0) == 0 and sim.LiveObjects() == 0


def test_adc_and_dac_streams_run_together(dac, sim):
    m = dac(Kind.E140, mode=sim.DAC_PACED)
    m.configure_adc(**four_channels(Kind.E140, rate_khz=100.0))
    sim.adc_counting(True)
    codes = (np.arange(64 * 200) % 2000).astype(np.int16)
    with m.adc_stream() as adc, m.dac_stream(packet_size=64) as out:
        writer = threading.Thread(target=out.write, args=(codes,), kwargs={"timeout": 4 * BOUND_S})
        writer.start()
        samples = adc.read(50000, timeout=BOUND_S)
        writer.join(4 * BOUND_S)
        assert not writer.is_alive()
        capture = played(sim, 128 + codes.size)
    assert_counting(samples, first=0)
    np.testing.assert_array_equal(capture[128:], codes)


def test_a_partial_packet_is_played_once_flushed_and_reported_when_not(dac, sim):
    m = dac(Kind.E140)
    codes = (np.arange(1000) % 500 + 1).astype(np.int16)
    with m.dac_stream(buf_size=4096, packet_size=256) as s:
        s.write(codes, timeout=BOUND_S)
        assert s.unplayed == 1000 - 3 * 256
        s.flush(timeout=BOUND_S)
        assert s.unplayed == 0
        # Two packets of zeros, the 1000 words, then the last word held to the packet's end.
        words = played(sim, 2 * 256 + 1024)
        np.testing.assert_array_equal(words[512:1512], codes)
        # The last frame held to the packet's end: each DAC keeps its own last value.
        assert (words[1512::2] == codes[-2]).all() and (words[1513::2] == codes[-1]).all()
    with m.dac_stream(buf_size=4096, packet_size=256) as s:
        s.write(codes[:100], timeout=BOUND_S)
        with pytest.warns(RuntimeWarning, match="the last 100 words written were not played"):
            s.stop()


@pytest.mark.parametrize("kind", [Kind.E140, Kind.E440])
def test_frames_stay_whole_whatever_the_writes(dac, sim, kind):
    m = dac(kind)
    one_frame = np.array([[1.0, -1.0]])
    with m.dac_stream(buf_size=4096, packet_size=64) as s:
        s.write_volts(np.tile(one_frame.ravel(), 500), calibrate=False, timeout=BOUND_S)
        for odd in ([0.0], np.zeros(3)):
            with pytest.raises(ValueError, match="whole frames of 2 words"):
                s.write_volts(odd, calibrate=False)
        with pytest.raises(ValueError, match="whole frames of 2 words"):
            s.write(np.zeros(7, dtype=np.int16))
        with pytest.raises(ValueError, match=r"shape \(n, 2\)"):
            s.write_volts(np.zeros((10, 3)))
        s.write_volts(np.repeat(one_frame, 300, axis=0), calibrate=False, timeout=BOUND_S)
        s.write(m.to_dac_codes(np.repeat(one_frame, 200, axis=0), calibrate=False).reshape(-1, 2), timeout=BOUND_S)
        assert s.written == 2000
        s.flush(timeout=BOUND_S)
        words = played(sim, 2 * 64 + 2048)[128:]
    expected = m.to_dac_codes(one_frame, calibrate=False)
    if kind == Kind.E440:
        words = words.view(np.uint16) & 0x0FFF  # the channel bit each word carries
        expected = expected.view(np.uint16) & 0x0FFF
    assert (words[0::2] == expected[0]).all() and (words[1::2] == expected[1]).all()


def test_a_write_to_a_failed_stream_says_why_at_once(dac, sim):
    m = dac(Kind.E140, mode=sim.DAC_FAST)
    sim.FailNthCall(Kind.E140, sim.OP_SUBMIT_WRITE, 3)
    with m.dac_stream(buf_size=1024, packet_size=64) as s:
        with pytest.raises(quovex.StreamError, match="QX_WriteRealTimeData: the stream stopped: SubmitWrite failed"):
            for _ in range(1000):
                s.write(np.zeros(1024, dtype=np.int16), timeout=600)
        with pytest.raises(quovex.StreamError, match="QX_StopRealTimeDacSampling: the stream stopped: SubmitWrite"):
            s.stop()

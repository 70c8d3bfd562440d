"""The ADC stream from numpy: exact reads across ring wraps, time limits, overruns, failures and stops.

Streaming tests wait with generous bounds and never assert on elapsed time: they must hold on a loaded
two-core machine."""

import ctypes
import threading
import time
import warnings

import numpy as np
import pytest

import quovex
from quovex._header import value as header_value
from quovex import Kind
from quovex.stream import packet_size, ring_size
from test_adc import four_channels

BOUND_S = 20.0  # the most any wait in these tests may take before it counts as a hang


def wait_until(condition, bound=BOUND_S):
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            return condition()
        time.sleep(0.005)
    return True


def assert_counting(codes, first=None):
    """codes are consecutive sample numbers modulo 2^16: nothing lost, repeated or reordered."""
    steps = np.diff(codes.astype(np.int64)) % 65536
    assert np.all(steps == 1), "gap after sample %d" % int(np.flatnonzero(steps != 1)[0])
    if first is not None:
        assert int(codes[0]) % 65536 == first % 65536


@pytest.mark.parametrize(
    "buf_size, ring",
    [(1024, 1024), (1026, 2048), (3000, 4096), (65536, 65536), (65537, 131072)],
)
def test_ring_sizes(buf_size, ring):
    assert ring_size(buf_size) == ring


@pytest.mark.parametrize(
    "requested, ring, packet",
    [(0, 1024, 32), (1, 1024, 32), (33, 1024, 64), (100, 1024, 128), (5000, 4096, 2048), (1024, 1024, 512)],
)
def test_packet_sizes_are_what_the_library_queues(streaming, sim, requested, ring, packet):
    assert packet_size(requested, ring) == packet
    m = streaming(Kind.E440)
    with m.adc_stream(buf_size=ring, packet_size=requested, on_overrun="ignore") as s:
        assert s.packet_size == packet
        s.read(packet, timeout=BOUND_S)
        words, time_out = ctypes.c_uint32(0), ctypes.c_uint32(0)
        assert sim.AdcLastRequest(0, ctypes.byref(words), ctypes.byref(time_out)) == 1
        assert words.value == packet


@pytest.mark.parametrize("kind", list(Kind))
def test_stream_delivers_every_sample_in_order(streaming, kind):
    m = streaming(kind)
    with m.adc_stream(buf_size=60000, packet_size=200) as s:
        assert (s.ring_size, s.packet_size) == (65536, 224)
        first = s.read(1000, timeout=BOUND_S)
        rest = s.read(20003, timeout=BOUND_S)
    codes = np.concatenate([first, rest])
    assert codes.dtype == np.int16 and codes.shape == (21003,)
    assert_counting(codes, first=0)
    assert s.stopped and not s.overrun


def test_a_read_longer_than_the_ring_wraps_it_without_loss(streaming):
    # 8 kHz and a ring of 8192 samples: a second of slack for a loaded machine, and three wraps.
    m = streaming(Kind.E140, rate_khz=8.0)
    with m.adc_stream(buf_size=8192, packet_size=64) as s:
        codes = s.read(3 * s.ring_size + 5, timeout=4 * BOUND_S)
    assert_counting(codes, first=0)
    assert not s.overrun


def test_read_into_an_array_of_the_host(streaming):
    m = streaming(Kind.E140)
    buffer = np.zeros(3000, dtype=np.int16)
    with m.adc_stream(packet_size=64) as s:
        view = s.read(2500, out=buffer, timeout=BOUND_S)
    assert view.base is buffer or view is buffer[:2500] or np.shares_memory(view, buffer)
    assert_counting(buffer[:2500], first=0)
    assert np.all(buffer[2500:] == 0)


@pytest.mark.parametrize("out", [np.zeros(10, dtype=np.int32), np.zeros(5, dtype=np.int16),
                                 np.zeros((10, 2), dtype=np.int16)])
def test_read_refuses_an_unfit_array(streaming, out):
    with streaming(Kind.E154).adc_stream() as s:
        with pytest.raises(TypeError, match="out must be"):
            s.read(10, out=out)


def test_reads_without_waiting_take_what_has_arrived(streaming):
    m = streaming(Kind.E440)
    with m.adc_stream(packet_size=128) as s:
        assert wait_until(lambda: s.available >= 512)
        taken = [s.read_available(max_n=300)]
        assert taken[0].size == 300
        while sum(t.size for t in taken) < 3000:
            taken.append(s.read_available())
        assert all(t.size <= s.ring_size for t in taken)
    assert_counting(np.concatenate(taken), first=0)


def test_a_stalled_module_times_out_and_the_stream_goes_on(streaming, sim):
    m = streaming(Kind.E140)
    with m.adc_stream(packet_size=64) as s:
        first = s.read(256, timeout=BOUND_S)
        sim.adc_stalled(True)
        time.sleep(0.05)
        s.read_available()  # what arrived before the stall
        with pytest.raises(quovex.StreamTimeout) as timeout:
            s.read(4096, timeout=0.3)
        assert timeout.value.function == "QX_GetRealTimeAdcData"
        assert "of 4096 samples arrived within 0.3 s" in str(timeout.value)
        assert timeout.value.data.size < 4096
        assert isinstance(timeout.value, TimeoutError)
        sim.adc_stalled(False)
        more = s.read(256, timeout=BOUND_S)
    assert_counting(first, first=0)
    assert more.size == 256


def test_a_failing_module_raises_a_stream_error_not_a_timeout(streaming, sim):
    m = streaming(Kind.E2010)
    s = m.adc_stream(packet_size=256)
    s.read(1024, timeout=BOUND_S)
    sim.FailNthCall(Kind.E2010, sim.OP_SUBMIT_READ, 3)
    with pytest.raises(quovex.StreamError) as failure:
        s.read(100 * s.ring_size, timeout=600)  # the failure must end the wait long before its limit
    assert not isinstance(failure.value, quovex.StreamTimeout)
    assert str(failure.value) == ("QX_GetRealTimeAdcData: the stream stopped: SubmitRead failed in the vendor "
                                  "library")
    assert failure.value.code == header_value("ERR_THREAD_FAILED")
    assert failure.value.data.dtype == np.int16
    with pytest.raises(quovex.StreamError, match="QX_StopRealTimeAdcSampling: the stream stopped: SubmitRead"):
        s.stop()
    assert s.stopped
    s.stop()  # once stopped, stopping again is harmless


@pytest.mark.parametrize("kind, op", [(Kind.E154, "OP_START_ADC_STREAM"), (Kind.E440, "OP_STOP_ADC_STREAM")])
def test_a_stream_that_cannot_start_raises_and_releases(streaming, sim, kind, op):
    m = streaming(kind)
    sim.FailAlways(kind, getattr(sim, op))
    with pytest.raises(quovex.StreamError) as failure:
        with m.adc_stream() as s:
            s.read(1024, timeout=BOUND_S)
    assert failure.value.function in ("QX_StartRealTimeAdcSampling", "QX_GetRealTimeAdcData")
    sim.ClearFaults()
    with m.adc_stream() as s:  # nothing of the failed stream is left in the way
        assert s.read(64, timeout=BOUND_S).size == 64


def test_overrun_raises_once_with_the_data(streaming, sim):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    sim.adc_fast(True)
    with m.adc_stream(buf_size=1024, packet_size=256) as s:
        assert wait_until(lambda: s.available and s.overrun)
        with pytest.raises(quovex.OverrunError) as overrun:
            s.read(512, timeout=BOUND_S)
        assert overrun.value.function == "QX_GetRealTimeAdcData"
        assert "oldest unread samples were overwritten" in str(overrun.value)
        assert overrun.value.data.size >= 1
        s.read(512, timeout=BOUND_S)  # reported once per stream; the stream goes on
        assert s.overrun


@pytest.mark.parametrize("mode", ["warn", "ignore"])
def test_overrun_warns_or_is_ignored_as_asked(streaming, sim, mode):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    sim.adc_fast(True)
    with m.adc_stream(buf_size=1024, packet_size=256, on_overrun=mode) as s:
        assert wait_until(lambda: s.available and s.overrun)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert s.read(512, timeout=BOUND_S).size == 512
            s.read(512, timeout=BOUND_S)
        overruns = [w for w in caught if issubclass(w.category, quovex.OverrunWarning)]
        assert len(overruns) == (1 if mode == "warn" else 0)
        assert s.overrun


def test_a_new_stream_starts_without_the_last_ones_overrun(streaming, sim):
    m = streaming(Kind.E2010, rate_khz=10000.0)
    sim.adc_fast(True)
    with m.adc_stream(buf_size=1024, packet_size=256, on_overrun="ignore") as s:
        assert wait_until(lambda: s.available and s.overrun)
    sim.adc_fast(False)
    m.configure_adc(**four_channels(Kind.E2010, rate_khz=100.0))
    with m.adc_stream(packet_size=256) as s:
        s.read(4096, timeout=BOUND_S)
        assert not s.overrun


@pytest.mark.parametrize("buf_size", [0, 1023, 1025, 2 ** 31 + 2])
def test_bad_ring_sizes_are_refused(streaming, buf_size):
    with pytest.raises(ValueError, match="buf_size"):
        streaming(Kind.E154).adc_stream(buf_size=buf_size)


def test_rings_up_to_the_librarys_largest_are_taken():
    from quovex.stream import _check_buf_size, ring_size

    largest = header_value("STREAM_MAX_RING")
    assert largest == 2 ** 31
    assert ring_size(_check_buf_size("start", largest)) == largest
    assert ring_size(_check_buf_size("start", 2 ** 30 + 2)) == largest


def test_bad_overrun_mode_is_refused(streaming):
    with pytest.raises(ValueError, match="on_overrun"):
        streaming(Kind.E154).adc_stream(on_overrun="drop")


def test_one_stream_at_a_time(streaming):
    m = streaming(Kind.E140)
    with m.adc_stream() as s:
        with pytest.raises(quovex.QuovexError, match="QX_StartRealTimeAdcSampling: an ADC stream of this module is running"):
            m.adc_stream()
        assert s.read(1000, timeout=BOUND_S).size == 1000


def test_stopped_stream_refuses_reads(streaming):
    with streaming(Kind.E154).adc_stream() as s:
        pass
    with pytest.raises(quovex.QuovexError, match="QX_GetRealTimeAdcData: the ADC stream has been stopped"):
        s.read(10)


def test_closing_the_module_stops_its_stream(streaming, sim):
    m = streaming(Kind.E440)
    s = m.adc_stream()
    s.read(100, timeout=BOUND_S)
    m.close()
    assert s.stopped and sim.LiveObjects() == 0


def test_opening_again_stops_the_old_modules_stream(streaming, sim):
    m = streaming(Kind.E140)
    s = m.adc_stream()
    s.read(100, timeout=BOUND_S)
    again = quovex.open_module()
    assert s.stopped and m.closed and not again.closed


def test_a_stop_from_another_thread_ends_a_waiting_read(streaming, sim):
    m = streaming(Kind.E154)
    s = m.adc_stream(packet_size=64)
    sim.adc_stalled(True)
    failures = []

    def reader():
        try:
            s.read(1000, timeout=None)
        except quovex.QuovexError as exc:
            failures.append(exc)

    thread = threading.Thread(target=reader)
    thread.start()
    time.sleep(0.1)
    s.stop()
    thread.join(BOUND_S)
    assert not thread.is_alive()
    assert len(failures) == 1 and "has been stopped" in str(failures[0])


def test_reading_from_another_thread_while_the_host_converts(streaming):
    m = streaming(Kind.E2010)
    chunks = []
    with m.adc_stream(packet_size=1024) as s:
        reader = threading.Thread(target=lambda: chunks.extend(s.read(8192, timeout=BOUND_S) for _ in range(8)))
        reader.start()
        reader.join(4 * BOUND_S)
        assert not reader.is_alive()
    assert_counting(np.concatenate(chunks), first=0)


def test_a_stream_needs_adc_channels(tmp_path):
    # A fresh process, whose library has never had ADC settings for the kind.
    import os
    import subprocess
    import sys

    code = ("import quovex\n"
            "m = quovex.open_module()\n"
            "try:\n"
            "    m.adc_stream()\n"
            "except quovex.StreamError as exc:\n"
            "    print(exc)\n")
    env = dict(os.environ, QXSIM_MODULES="E154", QUOVEX_LIBRARY=quovex.library_path(),
               PYTHONPATH=os.path.dirname(os.path.dirname(quovex.__file__)))
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "QX_StartRealTimeAdcSampling: the E154's ADC has no channels configured" in run.stdout

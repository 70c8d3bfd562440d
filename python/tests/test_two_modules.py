"""Several modules in one process: each copy of the library, loaded from its own file, keeps its own open
module, streams and reasons for failures. All copies bind to the one simulated vendor library, so they see
the same slots: copy A opens the E440 in slot 0, copy B the E140 in slot 1."""

import os
import shutil
import sys
import threading

import numpy as np
import pytest

import quovex
from quovex import Kind
from quovex._header import value as header_value
from quovex._library import LIBRARY_FILE, last_error
from test_adc import four_channels
from test_adc_stream import BOUND_S, assert_counting, wait_until

FIRST_A, FIRST_B = 0, 40000  # the counting data's first number per module, so that their samples differ
B_CHANNELS = dict(channels=[0, 1, 2], rate_khz=100.0)


@pytest.fixture(scope="module")
def copies(tmp_path_factory):
    """Two copies of the library file under other names, made once for the module: a loaded copy stays
    loaded until the process ends."""
    directory = tmp_path_factory.mktemp("copies")
    base, extension = os.path.splitext(LIBRARY_FILE)
    paths = []
    for suffix in ("-a", "-b"):
        path = str(directory / (base + suffix + extension))
        shutil.copyfile(quovex.library_path(), path)
        paths.append(path)
    return paths


@pytest.fixture
def two(sim, copies):
    """(A, B): copy A's module, the E440 in slot 0, and copy B's, the E140 in slot 1."""
    sim.place(Kind.E440, slot=0)
    sim.place(Kind.E140, slot=1)
    a = quovex.open_module(slot=0, library=copies[0])
    b = quovex.open_module(slot=1, library=copies[1])
    assert (a.kind, b.kind) == (Kind.E440, Kind.E140)
    yield a, b
    for path in copies:
        try:
            quovex.close_module(library=path)
        except quovex.StreamError:
            pass  # a test that failed a stream on purpose left it to the close


def dac_word(i):
    """The words B's DAC plays, never 0 (the stream's first packets play zeros)."""
    return (1 + np.asarray(i) % 2000).astype(np.int16)


def read_codes(stream, reads, size, out, errors):
    try:
        for _ in range(reads):
            out.append(stream.read(size, timeout=BOUND_S))
    except BaseException as exc:  # the test raises it on its own thread
        errors.append(exc)


def write_words(stream, until, written, errors):
    block = 2048
    try:
        while not until.is_set():
            stream.write(dac_word(np.arange(written[0], written[0] + block)), timeout=BOUND_S)
            written[0] += block
    except BaseException as exc:
        errors.append(exc)


def test_both_adc_streams_and_one_dac_stream_run_at_once(two, sim):
    a, b = two
    assert a.library is not b.library and quovex.library() not in (a.library, b.library)
    assert sim.LiveObjects() == 2
    a.configure_adc(**four_channels(Kind.E440, rate_khz=100.0))
    b.configure_adc(**B_CHANNELS)
    b.configure_dac(200.0)
    sim.adc_counting(True, first=FIRST_A, slot=0)
    sim.adc_counting(True, first=FIRST_B, slot=1)
    taken = {"A": [], "B": []}
    errors = []
    done, written = threading.Event(), [0]
    with b.dac_stream(packet_size=1024) as dac, a.adc_stream() as sa, b.adc_stream() as sb:
        writer = threading.Thread(target=write_words, args=(dac, done, written, errors))
        readers = [threading.Thread(target=read_codes, args=(sa, 10, 4000, taken["A"], errors)),
                   threading.Thread(target=read_codes, args=(sb, 10, 3000, taken["B"], errors))]
        for thread in [writer] + readers:
            thread.start()
        for thread in readers:
            thread.join()
        done.set()
        writer.join()
        assert not errors, errors
        dac.flush(timeout=BOUND_S)
        zeros = header_value("DAC_STREAM_REQUESTS") * dac.packet_size
        assert wait_until(lambda: sim.DacWordsPlayed(1) >= zeros + dac.written)
        for stream, label in ((sa, "A"), (sb, "B")):
            delivered = sum(block.size for block in taken[label])
            assert (stream.overrun, stream.gaps) == (False, [])
            assert stream.counts[1:] == (delivered, 0), label  # each copy counts its own stream only
    codes_a, codes_b = np.concatenate(taken["A"]), np.concatenate(taken["B"])
    assert (codes_a.size, codes_b.size) == (40000, 30000)
    assert_counting(codes_a, first=FIRST_A)
    assert_counting(codes_b, first=FIRST_B)
    played = sim.dac_capture(slot=1)
    assert written[0] >= 2048
    assert np.all(played[:zeros] == 0)
    np.testing.assert_array_equal(played[zeros:zeros + written[0]], dac_word(np.arange(written[0])))
    assert sim.DacWordsPlayed(0) == 0  # the E440's DAC played nothing


def reason(module):
    """The code and message of the last failure the module's copy of the library recorded on this thread."""
    return last_error(module.library, "")


def test_each_copy_keeps_its_own_reasons(two, sim):
    a, b = two
    default_before = last_error(quovex.library(), "")
    a.read_digital_inputs()
    sim.FailAlways(Kind.E140, sim.OP_WRITE_TTL_OUTPUTS)
    with pytest.raises(quovex.QuovexError, match="QX_SetOutputState: .*WriteTtlOutputs") as refused:
        b.write_digital_outputs(0x5)
    b_reason = reason(b)
    assert b_reason[0] == refused.value.code == header_value("ERR_VENDOR")
    assert str(refused.value).endswith(b_reason[1])
    assert reason(a)[0] == header_value("ERR_NONE")  # B's failure is not A's

    sim.FailAlways(Kind.E440, sim.OP_READ_TTL_INPUTS)
    with pytest.raises(quovex.QuovexError, match="QX_GetInputState: .*ReadTtlInputs") as failed:
        a.read_digital_inputs()
    a_reason = reason(a)
    assert a_reason[0] == failed.value.code == header_value("ERR_VENDOR")
    assert reason(b) == b_reason  # A's failure on the same thread left B's reason as it was
    sim.ClearFaults()
    b.write_digital_outputs(0x5)
    assert reason(b)[0] == header_value("ERR_NONE")
    assert reason(a) == a_reason
    assert last_error(quovex.library(), "") == default_before


def test_conversions_use_their_own_copy_settings(two, sim, copies):
    a, b = two
    a.configure_adc(**four_channels(Kind.E440))  # gains 0 to 3
    b.configure_adc(channels=[0, 1, 2, 3], gains=0, rate_khz=50.0)
    codes = np.array([8000, -8000, 4000, -4000] * 3, dtype=np.int16)
    volts_a, volts_b = a.to_volts(codes), b.to_volts(codes)
    assert not np.allclose(volts_a, volts_b)
    b.configure_adc(channels=[0, 1, 2, 3], gains=3, rate_khz=50.0)
    np.testing.assert_array_equal(a.to_volts(codes), volts_a)
    assert not np.allclose(b.to_volts(codes), volts_b)
    dac_volts = np.array([[1.0, -2.5], [4.0, 0.5]])
    codes_of = {label: m.to_dac_codes(dac_volts) for label, m in (("A", a), ("B", b))}

    # The same settings through the default library give the same results: each copy converted with its
    # own module's settings and calibration.
    a.close()
    b.close()
    with quovex.open_module(slot=0) as alone:
        alone.configure_adc(**four_channels(Kind.E440))
        np.testing.assert_array_equal(alone.to_volts(codes), volts_a)
        np.testing.assert_array_equal(alone.to_dac_codes(dac_volts), codes_of["A"])
    with quovex.open_module(slot=1) as alone:
        alone.configure_adc(channels=[0, 1, 2, 3], gains=0, rate_khz=50.0)
        np.testing.assert_array_equal(alone.to_volts(codes), volts_b)
        np.testing.assert_array_equal(alone.to_dac_codes(dac_volts), codes_of["B"])


def test_closing_one_module_leaves_the_others_open(two, sim, copies):
    a, b = two
    sim.place(Kind.E154, slot=2)
    default = quovex.open_module(slot=2)
    assert sim.LiveObjects() == 3
    b.configure_adc(**B_CHANNELS)
    sim.adc_counting(True, first=FIRST_B, slot=1)
    with b.adc_stream() as stream:
        first = stream.read(3000, timeout=BOUND_S)
        a.close()
        quovex.close_module()  # the default library's module
        assert (a.closed, default.closed, b.closed) == (True, True, False)
        assert sim.LiveObjects() == 1
        assert_counting(np.concatenate([first, stream.read(3000, timeout=BOUND_S)]), first=FIRST_B)
    assert [(m.slot, m.kind) for m in quovex.list_modules(library=copies[1])] == [
        (0, Kind.E440), (1, Kind.E140), (2, Kind.E154)]
    assert not b.closed and sim.LiveObjects() == 1

    # Opening again through B replaces B's module only.
    a = quovex.open_module(slot=0, library=copies[0])
    replacement = quovex.open_module(slot=2, library=copies[1])
    assert (b.closed, a.closed, replacement.kind) == (True, False, Kind.E154)
    with pytest.raises(quovex.ModuleClosedError, match="replaced by a later open_module"):
        b.read_digital_inputs()
    a.read_digital_inputs()
    assert sim.LiveObjects() == 2


def test_a_file_is_loaded_once_whatever_its_name(two, sim, copies, tmp_path):
    a, b = two
    assert quovex.load_copy(copies[0]) is a.library
    assert quovex.load_copy(quovex.library_path()) is quovex.library()
    names = [os.path.join(os.path.dirname(copies[0]), ".", os.path.basename(copies[0]))]
    if sys.platform != "win32":
        link = tmp_path / "link-to-a.so"
        link.symlink_to(copies[0])
        names.append(str(link))
    for name in names:
        again = quovex.open_module(slot=0, library=name)  # the same copy: A's module gives way
        assert again.library is a.library and a.closed and not b.closed
        a = again
    assert quovex.open_module(slot=0, library=a.library).library is a.library


@pytest.mark.parametrize(
    "through, slot, message",
    [
        ("A", 1, r"the module in slot 1 is open through .*quovex-b\."),
        ("default", 0, r"the module in slot 0 is open through .*quovex-a\."),
        ("default", None, r"quovex-[ab]\.\S* holds a module open, which may be the first that answers; name the slot"),
    ],
)
def test_a_module_another_copy_holds_is_refused(two, sim, through, slot, message):
    a, b = two
    sim.place(Kind.E154, slot=2)
    library = a.library if through == "A" else None
    with pytest.raises(quovex.QuovexError, match=message):
        quovex.open_module(slot=slot, library=library)
    assert not a.closed and not b.closed and sim.LiveObjects() == 2  # the refused open touched nothing
    assert quovex.open_module(slot=2).slot == 2  # a slot no copy holds opens


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(library="/nonexistent/libquovex-copy.so"), quovex.LibraryError, "no library at"),
        (dict(library_path="x", library="y"), TypeError, "not both"),
    ],
)
def test_a_copy_that_cannot_be_had_is_refused(sim, arguments, error, message):
    sim.place(Kind.E440)
    with pytest.raises(error, match=message):
        quovex.open_module(**arguments)

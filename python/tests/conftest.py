"""Every test starts and ends with no module open and an empty simulator, so that no test sees another's
modules, faults or counts. The tests run against the package of this source tree and the library of its
build tree (or the one QUOVEX_LIBRARY names)."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import quovex  # noqa: E402
from quovex._library import VENDOR_FILE  # noqa: E402
from simulator import Simulator  # noqa: E402

KINDS = list(quovex.Kind)


@pytest.fixture(scope="session")
def sim():
    # The simulator is the vendor library that quovex itself is bound to: the one next to it.
    return Simulator(os.path.join(os.path.dirname(quovex.library_path()), VENDOR_FILE))


@pytest.fixture(autouse=True)
def clean_simulator(sim):
    _close_quietly()
    sim.Reset()
    yield
    _close_quietly()
    sim.Reset()


def _close_quietly():
    try:
        quovex.close_module()
    except quovex.StreamError:
        pass  # a test that failed a stream on purpose left it to the close


@pytest.fixture
def open_kind(sim):
    """open_kind(kind) places a module of the kind in slot 0, opens it and resets the call counts."""

    def opener(kind, name=None):
        sim.place(kind, name=name)
        module = quovex.open_module()
        assert module.kind == kind
        sim.ResetCounts()
        return module

    return opener


@pytest.fixture
def streaming(open_kind, sim):
    """streaming(kind) opens a module of the kind, configured for four channels, its stream counting."""

    from test_adc import four_channels

    def opener(kind, rate_khz=100.0):
        m = open_kind(kind)
        m.configure_adc(**four_channels(kind, rate_khz=rate_khz))
        sim.adc_counting(True)
        return m

    return opener

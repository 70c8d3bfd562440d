"""DAC output: stream rates, single voltages, volts to codes, and the DAC stream from numpy arrays."""

import numpy as np
import pytest

import quovex
from quovex._header import value as header_value
from quovex import Kind

VOLTS = np.array([5.0, -5.0, 1.0, 0.1, 2.5, -2.5, 6.0, 0.0, -0.01])


def reference_codes(volts, full_scale, offsets=None, scales=None):
    """The library's rule: truncate volts x (full scale / 5 V) toward zero, saturated to the 16-bit codes;
    with calibration, truncate (code + offset) x scale again, saturated, channels 0 and 1 taking turns."""
    codes = saturated(np.trunc(np.asarray(volts) * (full_scale / 5.0)))
    if offsets is None:
        return codes
    channel = np.arange(codes.size) % 2
    calibrated = (codes.astype(np.float64) + np.asarray(offsets)[channel]) * np.asarray(scales)[channel]
    return saturated(np.trunc(calibrated))


def saturated(values):
    return np.clip(values, -32768, 32767).astype(np.int16)


@pytest.mark.parametrize(
    "kind, revision, full_scale",
    [(Kind.E154, "A", 127), (Kind.E140, "A", 2047), (Kind.E140, "B", 32767), (Kind.E440, "E", 2047),
     (Kind.E2010, "B", 2047)],
)
def test_volts_become_codes_by_kind(open_kind, sim, kind, revision, full_scale):
    sim.place(kind)
    sim.SetDeviceName(0, {Kind.E2010: b"E20-10"}.get(kind, kind.name.encode()), revision.encode())
    m = quovex.open_module()
    codes = m.to_dac_codes(VOLTS, calibrate=False, beyond_full_scale=True)
    assert codes.dtype == np.int16
    np.testing.assert_array_equal(codes, reference_codes(VOLTS, full_scale))


def test_known_codes_of_an_e140(open_kind):
    # Truncation toward zero, not rounding, and no limit at full scale.
    known = {5.0: 2047, -5.0: -2047, 1.0: 409, 0.1: 40, 2.5: 1023, -2.5: -1023, 6.0: 2456}
    codes = open_kind(Kind.E140).to_dac_codes(list(known), calibrate=False, beyond_full_scale=True)
    assert codes.tolist() == list(known.values())


@pytest.mark.parametrize("volts", [5.01, -6.0, float("nan"), float("inf")])
def test_voltages_beyond_the_amplitude_are_refused_unless_asked_for(open_kind, sim, volts):
    m = open_kind(Kind.E140)
    with pytest.raises(ValueError, match="beyond the E140 DAC's|finite"):
        m.set_dac_voltage(volts, calibrate=False)
    with pytest.raises(ValueError):
        m.to_dac_codes([0.0, volts], calibrate=False)
    assert sim.CallCount(Kind.E140, sim.OP_SAMPLE_DAC) == 0
    if abs(volts) < float("inf"):
        m.set_dac_voltage(volts, calibrate=False, beyond_full_scale=True)
        assert sim.LastDacCode(0, 0) == int(volts * 2047 / 5)


def test_calibration_alternates_between_the_two_dac_channels(sim):
    sim.place(Kind.E440)
    offsets, scales = [3.0, -7.5], [1.01, 0.98]
    for channel in (0, 1):
        assert sim.SetDacCalibration(0, channel, offsets[channel], scales[channel]) == 1
    m = quovex.open_module()
    volts = np.linspace(-5.0, 5.0, 101)  # odd length: the last one is channel 0's
    np.testing.assert_array_equal(m.to_dac_codes(volts), reference_codes(volts, 2047, offsets, scales))
    np.testing.assert_array_equal(m.to_dac_codes(volts, calibrate=False), reference_codes(volts, 2047))


def test_conversion_of_an_empty_array(open_kind):
    assert open_kind(Kind.E140).to_dac_codes(np.array([])).size == 0


@pytest.mark.parametrize(
    "kind, settings, request_khz, limit_khz",
    [
        (Kind.E140, {}, 250.0, 200.0),
        (Kind.E140, {"sync_with_adc": True, "zero_on_stop": True}, 50.0, 200.0),
        (Kind.E440, {"fifo_length": 1024}, 300.0, 125.0),
        (Kind.E440, {"fifo_length": 512}, 20.0, 125.0),
    ],
)
def test_configure_dac_reports_the_rate_the_module_set(open_kind, kind, settings, request_khz, limit_khz):
    m = open_kind(kind)
    actual = m.configure_dac(request_khz, **settings)
    assert 0.0 < actual <= limit_khz
    if request_khz < limit_khz:
        assert actual == pytest.approx(request_khz, rel=0.05)


@pytest.mark.parametrize(
    "kind, settings, error, message",
    [
        (Kind.E154, {}, quovex.QuovexError, "configure_dac: an E154 has no DAC stream"),
        (Kind.E2010, {}, quovex.QuovexError, "an E2010 has no DAC stream"),
        (Kind.E440, {}, TypeError, "needs fifo_length"),
        (Kind.E140, {"fifo_length": 10}, TypeError, "E140 takes no fifo_length"),
        (Kind.E440, {"zero_on_stop": True, "fifo_length": 10}, TypeError, "E440 takes no zero_on_stop"),
    ],
)
def test_configure_dac_refuses_what_the_kind_lacks(open_kind, sim, kind, settings, error, message):
    m = open_kind(kind)
    with pytest.raises(error, match=message):
        m.configure_dac(100.0, **settings)
    assert sim.CallCount(kind, sim.OP_APPLY_DAC_PARS) == 0


@pytest.mark.parametrize("kind, op", [(Kind.E140, "OP_APPLY_DAC_PARS"), (Kind.E440, "OP_QUERY_DAC_PARS")])
def test_configure_dac_failure_names_the_call(open_kind, sim, kind, op):
    m = open_kind(kind)
    sim.FailAlways(kind, getattr(sim, op))
    with pytest.raises(quovex.QuovexError, match="QX_%s_SetDacSyncParameters: %s failed in the vendor library"
                       % (kind, op[3:].title().replace("_", ""))) as failure:
        m.configure_dac(100.0, **({"fifo_length": 256} if kind == Kind.E440 else {}))
    assert failure.value.code == header_value("ERR_VENDOR")


@pytest.mark.parametrize("rate", [0.0, -1.0, float("nan"), float("inf")])
def test_configure_dac_refuses_a_rate_that_is_not_positive(open_kind, sim, rate):
    m = open_kind(Kind.E140)
    with pytest.raises(ValueError, match="rate_khz"):
        m.configure_dac(rate)
    assert sim.CallCount(Kind.E140, sim.OP_APPLY_DAC_PARS) == 0


def test_configuring_the_dac_while_its_stream_runs_is_refused(open_kind, sim):
    m = open_kind(Kind.E140)
    m.configure_dac(100.0)
    with m.dac_stream():
        with pytest.raises(quovex.QuovexError, match="configure_dac: the DAC stream is running"):
            m.configure_dac(50.0)
    assert sim.CallCount(Kind.E140, sim.OP_APPLY_DAC_PARS) == 1


def test_module_without_a_dac_refuses_the_rate(sim):
    sim.place(Kind.E140)
    sim.SetHasDac(0, 0)
    with pytest.raises(quovex.QuovexError, match="reports no DAC"):
        quovex.open_module().configure_dac(100.0)


@pytest.mark.parametrize("kind", list(Kind))
def test_set_dac_voltage_outputs_the_code_on_every_kind(sim, kind):
    sim.place(kind)
    sim.SetDacCalibration(0, 0, 2.0, 0.5)
    m = quovex.open_module()
    full_scale = 127 if kind == Kind.E154 else 2047
    m.set_dac_voltage(1.0, calibrate=False)
    assert sim.LastDacCode(0, 0) == reference_codes([1.0], full_scale)[0]
    m.set_dac_voltage(-2.0)
    assert sim.LastDacCode(0, 0) == reference_codes([-2.0], full_scale, [2.0, 0.0], [0.5, 1.0])[0]


@pytest.mark.parametrize("kind", [Kind.E140, Kind.E440])
def test_set_dac_voltage_on_the_second_channel(open_kind, sim, kind):
    m = open_kind(kind)
    m.set_dac_voltage(2.5, channel=1, calibrate=False)
    assert (sim.LastDacCode(0, 0), sim.LastDacCode(0, 1)) == (0, 1023)


@pytest.mark.parametrize("kind, channel, message", [
    (Kind.E154, 1, "DAC 1: an E154 has 1 DAC channel \\(0\\)"),
    (Kind.E440, 5, "DAC 5: an E440 has 2 DAC channels \\(0 to 1\\)"),
    (Kind.E2010, 2, "DAC 2: an E2010 has 2 DAC channels"),
])
def test_set_dac_voltage_names_the_kinds_dac_count_before_the_module_is_asked(open_kind, sim, kind, channel, message):
    m = open_kind(kind)
    with pytest.raises(quovex.QuovexError, match="QX_SetDacVoltage: " + message):
        m.set_dac_voltage(1.0, channel=channel, calibrate=False)
    assert sim.CallCount(kind, sim.OP_SAMPLE_DAC) == 0


def test_set_dac_voltage_failure_names_the_call(open_kind, sim):
    m = open_kind(Kind.E140)
    sim.FailAlways(Kind.E140, sim.OP_SAMPLE_DAC)
    with pytest.raises(quovex.QuovexError,
                       match=r"QX_SetDacVoltage: SampleDac of code -?\d+ on DAC 0 failed in the vendor library"):
        m.set_dac_voltage(1.5)


def test_calibrated_output_on_a_channel_without_calibration_is_refused(open_kind, sim):
    m = open_kind(Kind.E440)
    with pytest.raises(quovex.QuovexError, match="QX_SetDacVoltage"):
        m.set_dac_voltage(1.0, channel=128)
    assert sim.CallCount(Kind.E440, sim.OP_SAMPLE_DAC) == 0

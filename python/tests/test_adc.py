"""ADC configuration by kind, single samples, and codes to volts on numpy arrays."""

import numpy as np
import pytest

import quovex
from quovex import Kind
from quovex._header import value as header_value
from records import last_applied_adc_pars

# Volts per code by gain (E2010: by input range), from each kind's input ranges and full-scale code.
VOLTS_PER_CODE = {
    Kind.E154: np.array([5.0, 1.6, 0.5, 0.16]) / 2000,
    Kind.E140: np.array([10.0, 2.5, 0.625, 0.15625]) / 8000,
    Kind.E440: np.array([10.0, 2.5, 0.625, 0.15625]) / 8000,
    Kind.E2010: np.array([3.0, 1.0, 0.3]) / 8000,
}
MAX_RATE_KHZ = {Kind.E154: 120.0, Kind.E140: 200.0, Kind.E440: 400.0, Kind.E2010: 10000.0}
E440_FIFO = {"fifo_base_address": header_value("E440_ADC_FIFO_DEFAULT_BASE"),
             "fifo_length": header_value("E440_ADC_FIFO_DEFAULT_LENGTH")}


def four_channels(kind, rate_khz=50.0, **extra):
    """Settings of four channels, each with its own gain (E2010: input range)."""
    if kind == Kind.E2010:
        return dict(channels=[0, 1, 2, 3], input_ranges=[0, 1, 2, 1], rate_khz=rate_khz, **extra)
    settings = dict(channels=[0, 1, 2, 3], gains=[0, 1, 2, 3], rate_khz=rate_khz, **extra)
    if kind == Kind.E440:
        settings.update(E440_FIFO)
    return settings


def gains_of(kind):
    return [0, 1, 2, 1] if kind == Kind.E2010 else [0, 1, 2, 3]


@pytest.mark.parametrize(
    "args, word",
    [((0, 0, False), 0x00), ((1, 1, True), 0x61), ((31, 3, True), 0xFF), ((5, 3, False), 0xC5), ((17, 2, False), 0x91)],
)
def test_channel_words(args, word):
    assert quovex.adc_channel(*args) == word


@pytest.mark.parametrize("args", [(32, 0), (-1, 0), (0, 4), (0, -1)])
def test_channel_word_fields_must_fit(args):
    with pytest.raises(ValueError):
        quovex.adc_channel(*args)


@pytest.mark.parametrize("kind", list(Kind))
def test_configure_reports_the_rates_the_module_set(open_kind, kind):
    m = open_kind(kind)
    rates = m.configure_adc(**four_channels(kind, rate_khz=MAX_RATE_KHZ[kind] * 3))
    assert isinstance(rates, quovex.AdcRates)
    assert 0.0 < rates.adc_rate_khz <= MAX_RATE_KHZ[kind]
    assert 0.0 < rates.frame_rate_khz <= rates.adc_rate_khz
    assert m.adc_channels == 4
    rates = m.configure_adc(**four_channels(kind, rate_khz=MAX_RATE_KHZ[kind] / 10))
    assert rates.adc_rate_khz == pytest.approx(MAX_RATE_KHZ[kind] / 10, rel=0.05)


@pytest.mark.parametrize("kind", [Kind.E154, Kind.E140])
def test_e154_and_e140_settings_reach_the_module(open_kind, sim, kind):
    m = open_kind(kind)
    m.configure_adc(channels=[3, 7, 0], gains=[1, 2, 3], differential=[True, False, True], rate_khz=50.0,
                    inter_frame_delay_ms=0.25, clock_source=1, enable_clock_output=True, input_mode=2, sync_type=3,
                    sync_mode=4, sync_channel=5, sync_threshold=-6)
    sent = last_applied_adc_pars(sim, kind)
    assert (sent.ClkSource, sent.EnableClkOutput, sent.InputMode, sent.SynchroAdType, sent.SynchroAdMode,
            sent.SynchroAdChannel, sent.SynchroAdPorog) == (1, 1, 2, 3, 4, 5, -6)
    assert sent.ChannelsQuantity == 3
    assert list(sent.ControlTable[:3]) == [quovex.adc_channel(3, 1, True), quovex.adc_channel(7, 2),
                                           quovex.adc_channel(0, 3, True)]
    assert (sent.AdcRate, sent.InterKadrDelay) == (50.0, 0.25)


def test_a_control_table_of_channel_words_is_sent_as_it_is(open_kind, sim):
    m = open_kind(Kind.E140)
    words = [0x00, 0x61, 0xFF, 0x1F]
    m.configure_adc(control_table=words, rate_khz=100.0)
    assert list(last_applied_adc_pars(sim, Kind.E140).ControlTable[:4]) == words
    assert m.adc_channels == 4


def test_e440_settings_reach_the_module(open_kind, sim):
    m = open_kind(Kind.E440)
    m.configure_adc(channels=[1, 2], gains=3, rate_khz=200.0, inter_frame_delay_ms=0.5, correction=True,
                    clock_source=1, input_mode=2, sync_type=3, sync_mode=4, sync_channel=5, sync_threshold=600,
                    fifo_base_address=0x1000, fifo_length=0x0800, offset_coefs=[1.0, 2.0, 3.0, 4.0],
                    scale_coefs=[0.9, 0.8, 0.7, 0.6])
    sent = last_applied_adc_pars(sim, Kind.E440)
    assert (sent.IsCorrectionEnabled, sent.AdcClockSource, sent.InputMode, sent.SynchroAdType, sent.SynchroAdMode,
            sent.SynchroAdChannel, sent.SynchroAdPorog) == (1, 1, 2, 3, 4, 5, 600)
    assert (sent.AdcFifoBaseAddress, sent.AdcFifoLength) == (0x1000, 0x0800)
    assert list(sent.ControlTable[:2]) == [quovex.adc_channel(1, 3), quovex.adc_channel(2, 3)]
    # Coefficients of the two channels in use come from the host; the others stay the module's.
    assert list(sent.AdcOffsetCoefs[:2]) == [1.0, 2.0] and list(sent.AdcScaleCoefs[:2]) == [0.9, 0.8]
    m.configure_adc(channels=[0], rate_khz=200.0)
    sent = last_applied_adc_pars(sim, Kind.E440)
    # By default the ADC FIFO lies below the DAC FIFO, as the header says.
    assert (sent.IsCorrectionEnabled, sent.AdcFifoBaseAddress, sent.AdcFifoLength) == (
        0, header_value("E440_ADC_FIFO_DEFAULT_BASE"), header_value("E440_ADC_FIFO_DEFAULT_LENGTH"))
    assert sent.AdcFifoBaseAddress + sent.AdcFifoLength <= header_value("E440_DAC_FIFO_BASE")


def test_e2010_settings_reach_the_module(open_kind, sim):
    m = open_kind(Kind.E2010)
    offsets = np.arange(12, dtype=float).reshape(3, 4)
    scales = 1.0 + offsets / 100
    m.configure_adc(channels=[2, 0, 3, 1, 2], input_ranges=[2, 1, 0, 1], input_switches=[1, 0, 1, 0],
                    rate_khz=5000.0, inter_frame_delay_ms=0.01, correction=True, overload_mode=1,
                    input_current_control=1, start_source=2, start_delay=123456, sync_source=1,
                    stop_after_frames=70000, sync_mode=3, sync_channel=2, sync_threshold=-800,
                    block_data_marker=True, offset_coefs=offsets, scale_coefs=scales)
    sent = last_applied_adc_pars(sim, Kind.E2010)
    sync = sent.SynchroPars
    assert (sent.IsAdcCorrectionEnabled, sent.OverloadMode, sent.InputCurrentControl) == (1, 1, 1)
    assert (sync.StartSource, sync.StartDelay, sync.SynhroSource, sync.StopAfterNKadrs, sync.SynchroAdMode,
            sync.SynchroAdChannel, sync.SynchroAdPorog, sync.IsBlockDataMarkerEnabled) == (
            2, 123456, 1, 70000, 3, 2, -800, 1)
    assert sent.ChannelsQuantity == 5 and list(sent.ControlTable[:5]) == [2, 0, 3, 1, 2]
    assert list(sent.InputRange) == [2, 1, 0, 1] and list(sent.InputSwitch) == [1, 0, 1, 0]
    np.testing.assert_array_equal(np.array(sent.AdcOffsetCoefs), offsets)
    np.testing.assert_array_equal(np.array(sent.AdcScaleCoefs), scales)
    assert (sent.AdcRate, sent.InterKadrDelay) == (5000.0, 0.01)


@pytest.mark.parametrize("kind", list(Kind))
def test_codes_become_volts_channel_after_channel(open_kind, kind):
    m = open_kind(kind)
    m.configure_adc(**four_channels(kind))
    codes = np.random.default_rng(int(kind)).integers(-8000, 8000, 4 * 25 + 3).astype(np.int16)
    scale = VOLTS_PER_CODE[kind][gains_of(kind)]
    expected = codes * scale[np.arange(codes.size) % 4]
    np.testing.assert_allclose(m.to_volts(codes, calibrate=False), expected, rtol=1e-12)
    np.testing.assert_array_equal(m.convert(codes, calibrate=False, volts=False), codes.astype(np.float64))


def test_calibration_corrects_the_codes_before_scaling(sim):
    sim.place(Kind.E140)
    offsets, scales = [-4.0, 2.5, 0.0, 10.0], [0.5, 1.01, 1.0, 0.99]
    for gain in range(4):
        sim.SetAdcCalibration(0, gain, offsets[gain], scales[gain])
    m = quovex.open_module()
    m.configure_adc(**four_channels(Kind.E140))
    codes = np.array([100, -200, 300, -400, 8000, 8000, 8000, 8000], dtype=np.int16)
    channel = np.arange(codes.size) % 4
    corrected = (codes + np.array(offsets)[channel]) * np.array(scales)[channel]
    np.testing.assert_allclose(m.convert(codes, volts=False), corrected, rtol=1e-12)
    np.testing.assert_allclose(m.to_volts(codes), corrected * VOLTS_PER_CODE[Kind.E140][channel], rtol=1e-12)
    assert m.convert(codes[:1], volts=False)[0] == 48.0


def test_each_conversion_starts_at_the_first_channel(open_kind):
    m = open_kind(Kind.E154)
    m.configure_adc(**four_channels(Kind.E154))
    codes = np.arange(-600, 600, 7, dtype=np.int16)[:40]
    whole = m.to_volts(codes)
    pieces = np.concatenate([m.to_volts(codes[:12]), m.to_volts(codes[12:])])  # cut at a frame boundary
    np.testing.assert_array_equal(pieces, whole)


def test_volts_by_channel_have_one_column_per_channel(open_kind):
    m = open_kind(Kind.E440)
    m.configure_adc(**four_channels(Kind.E440))
    codes = np.tile(np.array([8000, 8000, 8000, 8000], dtype=np.int16), 5)
    volts = m.to_volts(codes, calibrate=False, by_channel=True)
    assert volts.shape == (5, 4)
    np.testing.assert_allclose(volts[3], [10.0, 2.5, 0.625, 0.15625])
    with pytest.raises(ValueError, match="not whole frames of 4 channels"):
        m.to_volts(codes[:6], by_channel=True)


def test_conversion_still_works_after_close_but_not_after_another_open(open_kind, sim):
    m = open_kind(Kind.E2010)
    m.configure_adc(**four_channels(Kind.E2010))
    m.close()
    assert m.to_volts(np.array([8000], dtype=np.int16), calibrate=False)[0] == pytest.approx(3.0)
    sim.place(Kind.E154)
    quovex.open_module()
    with pytest.raises(quovex.ModuleClosedError, match="QX_ProcessAdcArray"):
        m.to_volts([1, 2, 3])


@pytest.mark.parametrize(
    "codes, error",
    [([40000], ValueError), ([-32769], ValueError), ([1.5, 2.0], TypeError), (["a"], TypeError)],
)
def test_codes_must_be_int16_values(open_kind, codes, error):
    m = open_kind(Kind.E140)
    m.configure_adc(**four_channels(Kind.E140))
    with pytest.raises(error, match="codes"):
        m.to_volts(codes)


@pytest.mark.parametrize(
    "kind, code, word, volts",
    [(Kind.E154, 2000, 0x00, 5.0), (Kind.E154, -2000, 0x40, -1.6), (Kind.E140, 8000, 0xC5, 0.15625),
     (Kind.E440, -32768, 0x80, -32768 * 0.625 / 8000)],
)
def test_one_code_converts_by_its_channel_word(open_kind, kind, code, word, volts):
    m = open_kind(kind)
    assert m.convert_code(code, word, calibrate=False) == pytest.approx(volts, rel=1e-12)
    assert m.convert_code(code, word, calibrate=False, volts=False) == code


@pytest.mark.parametrize(
    "kind, settings, error, message",
    [
        (Kind.E154, {"rate_khz": 10.0, "channels": [0], "fifo_length": 3}, TypeError, "for an E154: .*fifo_length"),
        (Kind.E2010, {"rate_khz": 10.0, "channels": [0], "gains": 1}, TypeError, "for an E2010: .*gains"),
        (Kind.E140, {"rate_khz": 10.0}, TypeError, "needs channels"),
        (Kind.E140, {"channels": [0]}, TypeError, "rate_khz"),
        (Kind.E154, {"rate_khz": 10.0, "channels": []}, ValueError, "1 to 16 channels, not 0"),
        (Kind.E154, {"rate_khz": 10.0, "channels": list(range(16)) + [0]}, ValueError, "1 to 16 channels, not 17"),
        (Kind.E140, {"rate_khz": 10.0, "channels": [0, 1], "gains": [0, 1, 2]}, ValueError, "3 values for 2"),
        (Kind.E140, {"rate_khz": 10.0, "channels": [0], "control_table": [0]}, TypeError, "not both"),
        (Kind.E2010, {"rate_khz": 10.0, "channels": [4]}, ValueError, "channels"),
        (Kind.E2010, {"rate_khz": 10.0, "channels": [0], "input_ranges": 3}, ValueError, "input_ranges"),
        (Kind.E2010, {"rate_khz": 10.0, "channels": [0], "offset_coefs": np.zeros((3, 4))}, TypeError, "both"),
        (Kind.E2010, {"rate_khz": 10.0, "channels": [0], "offset_coefs": np.zeros(4), "scale_coefs": np.ones(4)},
         ValueError, r"shape \(3, 4\)"),
        (Kind.E440, dict(E440_FIFO, rate_khz=10.0, channels=[0], offset_coefs=[0.0] * 3, scale_coefs=[1.0] * 3),
         ValueError, r"shape \(4,\)"),
    ],
)
def test_configure_refuses_bad_settings_before_the_module_sees_them(open_kind, sim, kind, settings, error, message):
    m = open_kind(kind)
    with pytest.raises(error, match=message):
        m.configure_adc(**settings)
    assert sim.CallCount(kind, sim.OP_APPLY_ADC_PARS) == 0


@pytest.mark.parametrize("kind", list(Kind))
def test_configure_failure_names_the_kind_and_call(open_kind, sim, kind):
    m = open_kind(kind)
    sim.FailAlways(kind, sim.OP_APPLY_ADC_PARS)
    with pytest.raises(quovex.QuovexError) as failure:
        m.configure_adc(**four_channels(kind))
    assert failure.value.function == "%s_SetAdcSynchroParameters" % kind.name
    assert str(failure.value) == "%s_SetAdcSynchroParameters: ApplyAdcPars failed in the vendor library" % kind.name
    assert failure.value.code == header_value("ERR_VENDOR")


@pytest.mark.parametrize("kind", [Kind.E440, Kind.E2010])
def test_host_correction_coefficients_are_taken(open_kind, kind):
    m = open_kind(kind)
    shape = (4,) if kind == Kind.E440 else (3, 4)
    rates = m.configure_adc(**four_channels(kind, correction=True, offset_coefs=np.zeros(shape),
                                            scale_coefs=np.ones(shape)))
    assert rates.adc_rate_khz > 0


@pytest.mark.parametrize(
    "kind, channel, gain, code",
    [(Kind.E154, 3, 0, 1000), (Kind.E154, 0, 1, -2000), (Kind.E140, 5, 3, 8000), (Kind.E440, 31, 2, -1234)],
)
def test_single_sample_in_volts(sim, kind, channel, gain, code):
    sim.place(kind)
    sim.SetAdcCalibration(0, gain, 4.0, 0.5)
    assert sim.SetAdcFixedCode(0, channel, code) == 1
    m = quovex.open_module()
    assert m.sample(channel, gain=gain, calibrate=False) == pytest.approx(code * VOLTS_PER_CODE[kind][gain], rel=1e-12)
    assert m.sample(channel, gain=gain) == pytest.approx((code + 4.0) * 0.5 * VOLTS_PER_CODE[kind][gain], rel=1e-12)


@pytest.mark.parametrize("kind", [Kind.E154, Kind.E140, Kind.E440])
def test_single_samples_of_the_module_signal_are_plausible(open_kind, kind):
    m = open_kind(kind)
    volts = [m.sample(channel) for channel in range(4)]
    assert all(isinstance(v, float) and abs(v) <= 10.5 for v in volts)


def test_single_sample_is_refused_on_an_e2010(open_kind, sim):
    m = open_kind(Kind.E2010)
    with pytest.raises(quovex.QuovexError, match="QX_DoSingleAdcSample: the E2010 takes no single samples") as e:
        m.sample(0)
    assert e.value.code == header_value("ERR_WRONG_KIND")
    assert sim.CallCount(Kind.E2010, sim.OP_SAMPLE_ADC) == 0


def test_single_sample_failure_names_the_call(open_kind, sim):
    m = open_kind(Kind.E140)
    sim.FailAlways(Kind.E140, sim.OP_SAMPLE_ADC)
    with pytest.raises(quovex.QuovexError,
                       match="QX_DoSingleAdcSample: SampleAdc of channel word 0x0002 failed in the vendor library"):
        m.sample(2)


@pytest.mark.parametrize("setting, message", [
    ({"rate_khz": float("nan")}, "rate_khz"), ({"rate_khz": float("inf")}, "rate_khz"), ({"rate_khz": 0.0}, "rate_khz"),
    ({"rate_khz": -10.0}, "rate_khz"), ({"inter_frame_delay_ms": -0.5}, "inter_frame_delay_ms"),
])
def test_rates_and_delays_are_checked_before_the_module_is_asked(open_kind, sim, setting, message):
    m = open_kind(Kind.E140)
    with pytest.raises(ValueError, match=message):
        m.configure_adc(**dict(four_channels(Kind.E140), **setting))
    assert sim.CallCount(Kind.E140, sim.OP_APPLY_ADC_PARS) == 0


def test_configuring_the_adc_while_it_streams_is_refused(open_kind, sim):
    m = open_kind(Kind.E154)
    m.configure_adc(**four_channels(Kind.E154))
    with m.adc_stream():
        with pytest.raises(quovex.QuovexError, match="configure_adc: the ADC stream is running"):
            m.configure_adc(**four_channels(Kind.E154))
    assert sim.CallCount(Kind.E154, sim.OP_APPLY_ADC_PARS) == 1


@pytest.mark.parametrize("channels, ranges", [([3], [0, 0, 0, 1]), ([0, 1], [1, 1, 2, 0]), ([2, 3], 1)])
def test_an_e2010_range_the_library_cannot_set_is_refused(open_kind, sim, channels, ranges):
    m = open_kind(Kind.E2010)
    with pytest.raises(ValueError, match="sets the input ranges of channels 0 to"):
        m.configure_adc(channels=channels, input_ranges=ranges, rate_khz=1000.0)
    assert sim.CallCount(Kind.E2010, sim.OP_APPLY_ADC_PARS) == 0
    m.configure_adc(channels=[0, 1], input_ranges=[1, 2, 0, 0], rate_khz=1000.0)

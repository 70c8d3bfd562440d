"""Trigger detection and decimation on numpy arrays; neither needs a module."""

import numpy as np
import pytest

import quovex


def reference_trigger(data, level, threshold, rising):
    """The first index whose sample crosses the level from the sample before it, or None."""
    data = np.asarray(data, dtype=float)
    before, now = data[:-1], data[1:]
    if rising:
        hit = (before < level) & (now > before) & (now >= level + threshold)
    else:
        hit = (before > level) & (now < before) & (now <= level - threshold)
    where = np.flatnonzero(hit)
    return int(where[0]) + 1 if where.size else None


@pytest.mark.parametrize(
    "data, level, threshold, rising, index",
    [
        ([0, 1, 2, 3], 1.5, 0.0, True, 2),
        ([0, 1, 2, 3], 1.5, 1.0, True, None),  # 2 misses the band, and 2 -> 3 starts above the level
        ([0, 1.5, 2, 3], 1.5, 0.1, True, None),  # 1.5 misses the band, and a sample at the level is not below it
        ([0, 1.5, 2, 3], 1.5, 0.0, True, 1),
        ([0, 3], 3.0, 0.0, True, 1),  # reaching level + threshold exactly counts
        ([3, 2, 1, 0], 1.5, 0.0, False, 2),
        ([0, 1, 2, 3], 1.5, 0.0, False, None),  # wrong direction
        ([5.0], 1.0, 0.0, True, None),
        ([], 1.0, 0.0, True, None),
    ],
)
def test_detect_trigger_cases(data, level, threshold, rising, index):
    assert quovex.detect_trigger(data, level, threshold=threshold, rising=rising) == index


@pytest.mark.parametrize("rising", [True, False])
def test_detect_trigger_on_a_noisy_sine_matches_the_rule(rising):
    rng = np.random.default_rng(7)
    t = np.arange(5000)
    data = np.sin(t / 300.0 + 1.0) + rng.normal(0.0, 0.05, t.size)
    found = quovex.detect_trigger(data, 0.2, threshold=0.05, rising=rising)
    assert found is not None
    assert found == reference_trigger(data, 0.2, 0.05, rising)


def test_detect_trigger_takes_any_numeric_array():
    codes = np.array([-100, -50, 10, 80], dtype=np.int16)
    assert quovex.detect_trigger(codes, 0) == 2


@pytest.mark.parametrize("size, factor", [(10, 3), (10, 1), (10, 0), (10, 20), (0, 3), (1_000_003, 7)])
def test_decimate_keeps_every_nth_element(size, factor):
    data = np.arange(size, dtype=np.float64) * 0.5
    kept = quovex.decimate(data, factor)
    assert kept.dtype == np.float64
    np.testing.assert_array_equal(kept, data[:: max(factor, 1)])


def test_decimate_refuses_a_negative_factor():
    with pytest.raises(ValueError, match="factor"):
        quovex.decimate([1.0, 2.0], -1)


@pytest.mark.parametrize("call", [lambda d: quovex.decimate(d, 2), lambda d: quovex.detect_trigger(d, 0.0)])
def test_array_utilities_refuse_two_dimensional_data(call):
    with pytest.raises(ValueError, match="one-dimensional"):
        call(np.zeros((4, 4)))

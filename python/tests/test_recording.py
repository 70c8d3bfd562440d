"""load_recording() reads what qxacq writes: a real run's .npy and .json, and the gaps of both the older
("overruns_at_frame") and the newer ("gaps") settings files."""

import json
import os
import subprocess

import numpy as np
import pytest

import quovex

SECONDS_PER_FRAME = 1e-3


def qxacq():
    return os.path.join(os.path.dirname(quovex.library_path()), "qxacq")


@pytest.mark.skipif(not os.path.isfile(qxacq()), reason="qxacq is not built beside the library")
def test_a_qxacq_recording_loads_as_volts_and_time(tmp_path):
    base = tmp_path / "record"
    env = dict(os.environ, QXSIM_MODULES="E440")
    run = subprocess.run([qxacq(), "acquire", "-n", "1000", "-c", "0,2", "-f", "npy", "-o", str(base)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    settings = json.loads((tmp_path / "record.json").read_text())
    codes = np.load(tmp_path / "record.npy")
    loaded = [quovex.load_recording(p) for p in (base, str(base) + ".npy", tmp_path / "record.json")]
    for r in loaded:
        assert r.volts.shape == (1000, 2) and r.codes.shape == (1000, 2) and r.gaps == []
        scale = [c["scale_V_per_code"] for c in settings["channels"]]
        offset = [c["offset_V"] for c in settings["channels"]]
        np.testing.assert_array_equal(r.volts, codes * scale + offset)
        np.testing.assert_allclose(r.time, np.arange(1000) * settings["seconds_per_frame"])
        assert r.settings == settings


def write_recording(tmp_path, rows=20, **extra):
    channels = 2
    codes = (np.arange(rows * channels) * 10 - 100).astype(np.int16).reshape(rows, channels)
    np.save(tmp_path / "r.npy", codes)
    settings = {"data_file": "r.npy", "data_format": "npy", "decimation": 1,
                "seconds_per_frame": SECONDS_PER_FRAME, "frames_written": rows,
                "channels": [{"scale_V_per_code": 0.5 * (i + 1), "offset_V": 0.25 * i} for i in range(channels)]}
    settings.update(extra)
    (tmp_path / "r.json").write_text(json.dumps(settings))
    return codes


@pytest.mark.parametrize("extra, gaps, shift_rows", [
    ({"overruns_at_frame": []}, [], None),
    ({"overruns_at_frame": [7]}, [(7, None)], None),  # older files say where, not how much
    ({"gaps": [{"row": 7, "start_frame": 7, "frames": 5}], "overruns_at_frame": [7]}, [(7, 5)], (7, 5.0)),
    ({"gaps": [{"row": 4, "start_frame": 8, "frames": 6}], "decimation": 2}, [(4, 6)], (4, 3.0)),
    ({"gaps": [[3, 2], [9, 4]]}, [(3, 2), (9, 4)], None),
])
def test_gaps_move_the_time_of_the_rows_after_them(tmp_path, extra, gaps, shift_rows):
    codes = write_recording(tmp_path, **extra)
    r = quovex.load_recording(tmp_path / "r")
    assert r.gaps == gaps
    np.testing.assert_array_equal(r.volts, codes * [0.5, 1.0] + [0.0, 0.25])
    expected = np.arange(20) * SECONDS_PER_FRAME
    for row, frames in gaps:
        expected[row:] += (frames or 0) * SECONDS_PER_FRAME / extra.get("decimation", 1)
    np.testing.assert_allclose(r.time, expected)
    if shift_rows:
        row, rows_of_time = shift_rows
        assert r.time[row] - r.time[row - 1] == pytest.approx((1 + rows_of_time) * SECONDS_PER_FRAME)


def test_the_data_file_is_read_beside_the_settings_file_only(tmp_path):
    write_recording(tmp_path, data_file="../../elsewhere/r.npy")
    assert quovex.load_recording(tmp_path / "r.json").volts.shape == (20, 2)


@pytest.mark.parametrize("extra, message", [
    ({"data_format": "csv"}, "describes a csv recording"),
    ({"channels": [{"scale_V_per_code": 1.0, "offset_V": 0.0}] * 3}, "not int16 codes of 3 channels"),
])
def test_what_is_not_a_npy_recording_of_its_channels_is_refused(tmp_path, extra, message):
    write_recording(tmp_path, **extra)
    with pytest.raises(ValueError, match=message):
        quovex.load_recording(tmp_path / "r")

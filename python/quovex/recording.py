"""Recordings that qxacq wrote: the .npy file of raw codes and the .json file of the run's settings beside it,
as volts with a time axis. No module or library is needed."""

import collections
import json
import os

import numpy as np

#: A recording: ``time`` the seconds of each row since the recording's start, over the gaps; ``volts``
#: (rows, channels) float64; ``codes`` the raw int16 codes as stored (memory-mapped); ``gaps`` one
#: ``(row, frames)`` per loss, the frames lost just before that row (frames None when the file does not
#: say how many); ``settings`` the settings file as a dict.
Recording = collections.namedtuple("Recording", "time volts codes gaps settings")


def _paths(path):
    """The settings file and the data file's directory for a path naming either file or their common base."""
    path = os.fspath(path)
    base, extension = os.path.splitext(path)
    if extension.lower() not in (".npy", ".json"):
        base = path
    return base + ".json", os.path.dirname(os.path.abspath(base))


def _gaps(settings):
    """(row, frames lost before it) per loss: the "gaps" list of newer files, "overruns_at_frame" of older
    ones (which give the row only)."""
    if settings.get("gaps") is not None:
        found = []
        for gap in settings["gaps"]:
            if isinstance(gap, dict):
                row = gap.get("row", gap.get("at_frame"))
                frames = gap.get("frames", gap.get("length"))
            else:
                row, frames = gap
            found.append((int(row), None if frames is None else int(frames)))
        return found
    return [(int(row), None) for row in settings.get("overruns_at_frame") or []]


def load_recording(path, mmap=True):
    """A :class:`Recording` from qxacq's ``NAME.npy`` and ``NAME.json``; ``path`` names either, or NAME.

    Volts are ``code * scale_V_per_code + offset_V`` of each channel as the settings file gives them; the
    time of a row counts the rows before it at ``seconds_per_frame`` and adds the frames each earlier gap
    lost. With ``mmap`` the codes stay on the disk until used."""
    settings_path, directory = _paths(path)
    with open(settings_path, encoding="utf-8") as f:
        settings = json.load(f)
    if settings.get("data_format") != "npy":
        raise ValueError("%s describes a %s recording; load_recording reads .npy recordings"
                         % (settings_path, settings.get("data_format")))
    # The data file lies beside the settings file, whatever directory its name may carry.
    data_path = os.path.join(directory, os.path.basename(str(settings["data_file"])))
    codes = np.load(data_path, mmap_mode="r" if mmap else None, allow_pickle=False)
    channels = settings["channels"]
    if codes.dtype != np.int16 or codes.ndim != 2 or codes.shape[1] != len(channels):
        raise ValueError("%s holds %s %s, not int16 codes of %d channels" % (data_path, codes.shape, codes.dtype,
                                                                             len(channels)))
    scale = np.array([c["scale_V_per_code"] for c in channels], dtype=np.float64)
    offset = np.array([c["offset_V"] for c in channels], dtype=np.float64)
    volts = codes * scale + offset
    per_row = float(settings["seconds_per_frame"])
    per_frame = per_row / int(settings.get("decimation") or 1)
    gaps = _gaps(settings)
    time = np.arange(codes.shape[0]) * per_row
    for row, frames in gaps:
        if frames:
            time[row:] += frames * per_frame
    return Recording(time, volts, codes, gaps, settings)

"""The example records four channels from a simulated module and writes its plot, without a display."""

import os
import subprocess
import sys

import pytest

import quovex

EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples",
                       "record_four_channels.py")


@pytest.mark.parametrize("modules", [None, "E154", "E140", "E2010"])
def test_example_writes_a_plot(tmp_path, modules):
    output = tmp_path / "four.png"
    env = dict(os.environ, MPLBACKEND="Agg", QUOVEX_LIBRARY=quovex.library_path())
    env.pop("QXSIM_MODULES", None)
    if modules:
        env["QXSIM_MODULES"] = modules  # otherwise the simulator's own set-up: an E440 to load
    run = subprocess.run([sys.executable, EXAMPLE, "--seconds", "0.2", "--rate", "40", "--output", str(output)],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "frames of 4 channels" in run.stdout
    assert output.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

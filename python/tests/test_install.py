"""The package installs as the README says: into a fresh virtual environment, with pip, offline, from a
built source tree; the installed copy holds the library and finds it with nothing set, after the source tree
is gone. A package built without the library is pure Python and says where it looked."""

import os
import shutil
import subprocess
import sys
import zipfile

import pytest

import quovex
from quovex._library import LIBRARY_FILE, VENDOR_FILE
from simulator import SOURCE_ROOT

PYTHON_DIR = os.path.join(SOURCE_ROOT, "python")

RECORD = """
import numpy as np, quovex
with quovex.open_module() as m:
    m.configure_adc(channels=[0, 1, 2, 3], rate_khz=100.0)
    with m.adc_stream() as s:
        volts = m.to_volts(s.read(4000, timeout=10.0), by_channel=True)
assert volts.shape == (1000, 4) and np.all(np.abs(volts) <= 10.5), volts
print(quovex.library_path())
print(quovex.__version__)
print("%d.%d.%d" % quovex.library_version())
"""


def _checkout(tmp_path):
    """A built source tree as a user has it: python/, include/ and the native build's libraries."""
    root = tmp_path / "checkout"
    shutil.copytree(PYTHON_DIR, root / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests", "examples"))
    (root / "include").mkdir()
    shutil.copy2(os.path.join(SOURCE_ROOT, "include", "quovex.h"), root / "include")
    built = os.path.dirname(quovex.library_path())
    (root / "build" / "native" / "bin").mkdir(parents=True)
    for name in (LIBRARY_FILE, VENDOR_FILE, "quovex.h"):
        shutil.copy2(os.path.join(built, name), root / "build" / "native" / "bin")
    return root


def _environment(**extra):
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    for name in ("QUOVEX_LIBRARY", "PYTHONPATH", "QXSIM_MODULES"):
        env.pop(name, None)
    env.update(extra)
    return env


def _run(command, cwd, **extra):
    run = subprocess.run(command, cwd=str(cwd), env=_environment(**extra), capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout


@pytest.mark.skipif(sys.platform == "win32", reason="the venv's layout is the POSIX one")
def test_a_fresh_venv_installs_the_package_and_records_through_it(tmp_path):
    root = _checkout(tmp_path)
    venv = tmp_path / "v"
    # numpy, setuptools and wheel come from the system's packages: nothing is downloaded.
    _run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], tmp_path)
    _run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "./python"], root)
    shutil.rmtree(root)
    library, version, library_version = _run([str(venv / "bin" / "python"), "-c", RECORD], tmp_path).split()
    assert library.startswith(str(venv)) and library.endswith(LIBRARY_FILE)
    assert version == library_version == "%d.%d.%d" % quovex.library_version()


def test_a_package_built_without_the_library_is_pure_python_and_names_where_it_looked(tmp_path):
    root = _checkout(tmp_path)
    _run([sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "-w", str(tmp_path / "w"),
          "./python"], root, QUOVEX_BUNDLE_DIR="")
    (wheel,) = os.listdir(tmp_path / "w")
    assert wheel == "quovex-%d.%d.%d-py3-none-any.whl" % quovex.library_version()
    with zipfile.ZipFile(tmp_path / "w" / wheel) as z:
        z.extractall(tmp_path / "site")
        names = z.namelist()
    assert "quovex/_version.py" in names
    assert not [n for n in names if n.endswith((".so", ".dll", ".h"))], names
    run = subprocess.run([sys.executable, "-c", "import quovex; quovex.open_module()"], cwd=str(tmp_path),
                         env=_environment(PYTHONPATH=str(tmp_path / "site")), capture_output=True, text=True,
                         timeout=120)
    assert run.returncode != 0
    assert "QUOVEX_LIBRARY" in run.stderr and str(tmp_path / "site" / "quovex" / LIBRARY_FILE) in run.stderr

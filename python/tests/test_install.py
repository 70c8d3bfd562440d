"""The package installs with pip from the source tree without downloading anything, and the installed copy
finds the library through QUOVEX_LIBRARY."""

import os
import shutil
import subprocess
import sys

import quovex

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_pip_installs_the_package_offline(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    target = tmp_path / "site"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--target", str(target),
         str(source)], env=env, capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    code = "import quovex; print(quovex.__file__); print(quovex.dll_version())"
    run = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, PYTHONPATH=str(target),
                                               QUOVEX_LIBRARY=quovex.library_path()))
    assert run.returncode == 0, run.stderr
    installed, version = run.stdout.split()
    assert installed.startswith(str(target))
    assert int(version) == quovex.dll_version()

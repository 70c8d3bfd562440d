"""The binding layer: every exported function declared exactly as include/quovex.h declares it, and the
library found where the package promises to look for it."""

import os
import subprocess
import sys

import pytest

import cheader
import quovex
from quovex._library import PROTOTYPES
from simulator import SOURCE_ROOT

HEADER = cheader.prototypes(os.path.join(SOURCE_ROOT, "include", "quovex.h"), "QX_CALL")
PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_header_and_binding_name_the_same_functions():
    assert sorted(PROTOTYPES) == sorted(HEADER)


@pytest.mark.parametrize("name", sorted(HEADER))
def test_function_is_declared_with_the_header_types(name):
    result, args = HEADER[name]
    assert PROTOTYPES[name] == (result, args)
    if name not in quovex.library().missing:  # a missing export fails the next test
        function = getattr(quovex.library(), name)
        assert function.restype is result
        assert list(function.argtypes) == args


def test_library_exports_every_function():
    assert quovex.library().missing == []


def test_the_package_version_is_the_librarys():
    assert quovex.__version__ == "%d.%d.%d" % quovex.library_version()


def test_dll_version_is_the_vendor_library_version(sim):
    assert quovex.dll_version() == sim.GetDllVersion()


def _run(code, **env):
    environment = dict(os.environ, PYTHONPATH=PYTHON_DIR, **env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=120)


def test_environment_setting_names_the_library():
    run = _run("import quovex; print(quovex.library_path())", QUOVEX_LIBRARY=quovex.library_path())
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == quovex.library_path()


def test_environment_setting_to_a_missing_file_fails_naming_it(tmp_path):
    missing = str(tmp_path / "nowhere" / "libquovex.so")
    run = _run("import quovex; quovex.dll_version()", QUOVEX_LIBRARY=missing)
    assert run.returncode != 0
    assert "LibraryError" in run.stderr and missing in run.stderr


def test_a_second_library_is_refused(tmp_path):
    other = tmp_path / os.path.basename(quovex.library_path())
    other.write_bytes(b"")
    with pytest.raises(quovex.LibraryError, match="already loaded"):
        quovex.load_library(str(other))
    assert quovex.load_library(quovex.library_path()) is quovex.library()


def test_a_function_the_library_lacks_fails_naming_it():
    from quovex._library import _missing_function

    with pytest.raises(quovex.LibraryError, match="QX_Nothing: not exported by /x/libquovex.so"):
        _missing_function("QX_Nothing", "/x/libquovex.so")()


def test_the_search_order_is_the_setting_the_package_the_build_then_windows_path(monkeypatch, tmp_path):
    from quovex import _library

    monkeypatch.setattr(_library, "_IS_WINDOWS", True)
    monkeypatch.setattr(_library, "LIBRARY_FILE", "quovex.dll")
    monkeypatch.setenv("QUOVEX_LIBRARY", str(tmp_path / "chosen.dll"))
    monkeypatch.setenv("PATH", os.pathsep.join([str(tmp_path / "bin"), "", str(tmp_path / "other")]))
    assert _library.candidate_paths() == [
        str(tmp_path / "chosen.dll"),
        os.path.join(os.path.dirname(quovex.__file__), "quovex.dll"),
        os.path.join(SOURCE_ROOT, "build", "windows", "bin", "quovex.dll"),
        os.path.join(SOURCE_ROOT, "build", "native", "bin", "quovex.dll"),
        str(tmp_path / "bin" / "quovex.dll"),
        str(tmp_path / "other" / "quovex.dll"),
    ]


def test_an_installed_prefix_gives_the_header_from_its_include_folder(tmp_path):
    import shutil

    from quovex._library import VENDOR_FILE

    built = os.path.dirname(quovex.library_path())
    (tmp_path / "lib").mkdir()
    (tmp_path / "include").mkdir()
    for name in (os.path.basename(quovex.library_path()), VENDOR_FILE):
        shutil.copy2(os.path.join(built, name), tmp_path / "lib")
    shutil.copy2(os.path.join(SOURCE_ROOT, "include", "quovex.h"), tmp_path / "include")
    shutil.copytree(os.path.dirname(quovex.__file__), tmp_path / "env" / "site" / "quovex",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.h"))
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "env" / "site"),
               QUOVEX_LIBRARY=str(tmp_path / "lib" / os.path.basename(quovex.library_path())))
    run = subprocess.run([sys.executable, "-c", "import quovex; print(quovex.Kind.E154.dac_count)"], env=env,
                         cwd=str(tmp_path), capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "1"

"""`cmake --install` gives a package that imports and scans outside the build tree."""
import os
import subprocess
import sys

import pytest

from conftest import SAMPLE_PHOTO

BUILD_DIR = os.environ.get("ORVA_BUILD_DIR")
INSTALL_DIR = os.environ.get("ORVA_PYTHON_INSTALL_DIR")


@pytest.mark.skipif(not BUILD_DIR or not INSTALL_DIR, reason="needs the CMake build folder")
def test_installed_package_imports_and_scans(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / INSTALL_DIR
    code = ("import orva, sys; s = orva.Scanner(); f = orva.read_frame(sys.argv[1]); "
            "r = s.scan(f, fmt='nv21'); print(orva.__file__, r.width, r.height, r.found)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", code, SAMPLE_PHOTO], check=True, env=env,
                         capture_output=True, text=True, cwd=str(tmp_path)).stdout.split()
    assert out[0].startswith(str(site / "orva"))
    assert out[3] == "True" and int(out[1]) % 8 == 0
    assert (site / "orva" / "__init__.pyi").exists() and (site / "orva" / "py.typed").exists()
    # Installed below /usr/local, the package lands where this interpreter looks.
    if sys.prefix == "/usr":
        assert os.path.join("/usr/local", INSTALL_DIR) in sys.path

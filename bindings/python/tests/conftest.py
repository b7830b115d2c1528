"""Shared fixtures: generated photos of a page on a desk, and orva-scan runs."""
import json
import os
import subprocess

import numpy as np
import pytest

import orva

ORVA_SCAN = os.environ.get("ORVA_SCAN", "orva-scan")
EXAMPLES = os.path.abspath(os.environ.get(
    "ORVA_EXAMPLES_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples")))
SAMPLE_PHOTO = os.path.join(EXAMPLES, "sample_photo.jpg")


def pytest_configure(config):
    config.addinivalue_line("markers", "cluster: runs a Dask cluster of worker processes")
    config.addinivalue_line("filterwarnings", "ignore::DeprecationWarning:tornado")


def render_photo(width, height, corners, seed):
    """RGB photo: a light page with dark text lines, inside the convex
    quadrilateral `corners` (clockwise from top-left), on a textured desk."""
    rng = np.random.default_rng(seed)
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    desk = 70 + 25 * np.sin(xs / 23.0 + seed) * np.cos(ys / 41.0) + rng.normal(0, 6, (height, width))
    inside = np.ones((height, width), bool)
    c = np.asarray(corners, np.float32)
    for i in range(4):
        (x0, y0), (x1, y1) = c[i], c[(i + 1) % 4]
        inside &= (x1 - x0) * (ys - y0) - (y1 - y0) * (xs - x0) >= 0
    # Text: short grey words on lines, in the page's own coordinates (u, v).
    u_dir, v_dir = c[1] - c[0], c[3] - c[0]
    det = u_dir[0] * v_dir[1] - u_dir[1] * v_dir[0]
    dx, dy = xs - c[0][0], ys - c[0][1]
    u = (dx * v_dir[1] - dy * v_dir[0]) / det
    v = (dy * u_dir[0] - dx * u_dir[1]) / det
    word = rng.random((64, 32)) < 0.7
    wi = np.clip((u * 32).astype(int), 0, 31)
    li = np.clip((v * 64).astype(int), 0, 63)
    text = (np.mod(v * 64, 1.0) < 0.3) & (np.mod(u * 32, 1.0) < 0.8) & word[li, wi] & \
        (u > 0.12) & (u < 0.88) & (v > 0.12) & (v < 0.88)
    page = np.where(text, 110.0, 232.0) + rng.normal(0, 4, (height, width))
    grey = np.where(inside, page, desk)
    tint = np.array([1.0, 0.97, 0.9], np.float32)
    rgb = np.clip(grey[..., None] * tint, 0, 255).astype(np.uint8)
    return np.ascontiguousarray(rgb)


def write_photos(folder, count, width=640, height=480, first_seed=10):
    """Writes `count` generated photos as PNG files; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        rng = np.random.default_rng(first_seed + i)
        m = np.array([width, height]) * 0.12
        jitter = lambda: rng.uniform(-0.6, 0.6, 2) * m  # noqa: E731
        corners = [np.array([m[0], m[1]]) + jitter(),
                   np.array([width - m[0], m[1]]) + jitter(),
                   np.array([width - m[0], height - m[1]]) + jitter(),
                   np.array([m[0], height - m[1]]) + jitter()]
        path = os.path.join(folder, f"photo_{i:02d}.png")
        orva.write_page(path, render_photo(width, height, corners, first_seed + i), fmt="rgb")
        paths.append(path)
    return paths


def run_tool(*args, check=True):
    """Runs orva-scan; returns the completed process."""
    proc = subprocess.run([ORVA_SCAN, *map(str, args)], capture_output=True, text=True)
    if check and proc.returncode != 0:
        raise AssertionError(f"orva-scan {' '.join(map(str, args))} exited "
                             f"{proc.returncode}: {proc.stderr}")
    return proc


def tool_json(*args):
    return json.loads(run_tool(*args, "--json").stdout.splitlines()[-1])


@pytest.fixture(scope="session")
def photos(tmp_path_factory):
    """The bundled sample photo, the same photo turned a quarter, and two
    generated ones."""
    folder = tmp_path_factory.mktemp("photos")
    turned = str(folder / "sample_turned.png")
    orva.write_page(turned, orva.read_frame(SAMPLE_PHOTO, fmt="rgb"), rotation=90)
    return [SAMPLE_PHOTO, turned] + write_photos(str(folder), 2, width=800, height=600)


@pytest.fixture
def scanner():
    with orva.Scanner() as s:
        yield s

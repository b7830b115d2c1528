"""Throughput of the batch at 12 MP: photos per second of one Scanner in this
process, of orva-scan --jobs 1, and of the Dask batch on local clusters of 1
and 2 worker processes (one thread each), all without turning the pages
upright by their text (--orient off).  Rounds are interleaved and the
median of each is reported; cluster start-up is left out of the timing.

    PYTHONPATH=build/bindings/python /usr/bin/python3 bench/python/batch_throughput.py \\
        [--build-dir build] [--photos 6] [--rounds 3] [--size 4000x3000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import orva
from orva import batch


def upscale(rgb, width, height):
    """Bilinear resize with numpy (the photos are rendered at 1600 x 1200)."""
    h, w = rgb.shape[:2]
    ys = (np.arange(height) + 0.5) * h / height - 0.5
    xs = (np.arange(width) + 0.5) * w / width - 0.5
    y0 = np.clip(np.floor(ys).astype(int), 0, h - 1)
    x0 = np.clip(np.floor(xs).astype(int), 0, w - 1)
    y1, x1 = np.minimum(y0 + 1, h - 1), np.minimum(x0 + 1, w - 1)
    fy = np.clip(ys - y0, 0, 1)[:, None, None]
    fx = np.clip(xs - x0, 0, 1)[None, :, None]
    img = rgb.astype(np.float32)
    top = img[y0][:, x0] * (1 - fx) + img[y0][:, x1] * fx
    bottom = img[y1][:, x0] * (1 - fx) + img[y1][:, x1] * fx
    return np.ascontiguousarray(np.clip(top * (1 - fy) + bottom * fy + 0.5, 0, 255)
                                .astype(np.uint8))


def make_photos(build_dir, folder, count, width, height):
    raw = os.path.join(folder, "raw")
    os.makedirs(raw)
    subprocess.run([os.path.join(build_dir, "tools", "make_sample_photo"), "--seed", "300",
                    "--count", str(count), "--out-dir", raw], check=True, capture_output=True)
    photos = os.path.join(folder, "photos")
    os.makedirs(photos)
    for name in sorted(n for n in os.listdir(raw) if n.endswith(".jpg")):
        big = upscale(orva.read_frame(os.path.join(raw, name), fmt="rgb"), width, height)
        orva.write_page(os.path.join(photos, name), big, fmt="rgb", quality=92)
    return photos


def in_process(photos, out):
    os.makedirs(out, exist_ok=True)
    files = batch.collect_inputs([photos])
    t0 = time.perf_counter()
    with orva.Scanner() as s:
        for f, page in zip(files, batch.page_paths(files, out)):
            s.reset()
            r = s.scan(orva.read_frame(f), fmt="nv21", orient=False)
            orva.write_page(page, r.page, fmt=r.page_format)
    return len(files) / (time.perf_counter() - t0)


def tool(build_dir, photos, out):
    files = batch.collect_inputs([photos])
    t0 = time.perf_counter()
    # The same work as the Scanner: pages not turned by their text.
    subprocess.run([os.path.join(build_dir, "tools", "orva-scan"), "scan", photos, "-o", out,
                    "--jobs", "1", "--orient", "off"], check=True, capture_output=True)
    return len(files) / (time.perf_counter() - t0)


def dask_batch(client, photos, out):
    counts = batch.run_batch([photos], out, client, {"orient": False}, resume=False,
                             log=open(os.devnull, "w"))
    return counts["scanned"] / counts["seconds"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", default="build")
    p.add_argument("--photos", type=int, default=6)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--size", default="4000x3000")
    a = p.parse_args()
    width, height = map(int, a.size.split("x"))
    from distributed import Client, LocalCluster

    work = tempfile.mkdtemp(prefix="orva_throughput_")
    try:
        photos = make_photos(a.build_dir, work, a.photos, width, height)
        clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address="127.0.0.1:0")
                    for n in (1, 2)}
        clients = {n: Client(c) for n, c in clusters.items()}
        for c in clients.values():  # warm the workers (import, first Scanner)
            dask_batch(c, photos, os.path.join(work, "warm"))
        rates = {k: [] for k in ("in-process Scanner", "orva-scan --jobs 1",
                                 "Dask, 1 worker", "Dask, 2 workers")}
        for r in range(a.rounds):
            out = lambda k: os.path.join(work, f"out_{r}_{k}")  # noqa: E731
            rates["in-process Scanner"].append(in_process(photos, out("py")))
            rates["orva-scan --jobs 1"].append(tool(a.build_dir, photos, out("tool")))
            rates["Dask, 1 worker"].append(dask_batch(clients[1], photos, out("d1")))
            rates["Dask, 2 workers"].append(dask_batch(clients[2], photos, out("d2")))
            for k in ("py", "tool", "d1", "d2"):
                shutil.rmtree(out(k))
        for c in clients.values():
            c.close()
        for c in clusters.values():
            c.close()
        print(f"{a.photos} photos of {width} x {height}, {a.rounds} rounds, "
              f"{os.cpu_count()} cores (shared machine); median photos/s:")
        one = statistics.median(rates["Dask, 1 worker"])
        for k, v in rates.items():
            m = statistics.median(v)
            print(f"  {k:22s} {m:6.2f}  ({m / one:.2f} x one Dask worker)"
                  f"   rounds: {', '.join(f'{x:.2f}' for x in v)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""Batch scan on a Dask cluster: every photo is one task.

    python3 -m orva.batch INPUTS... -o OUTDIR [--scheduler tcp://HOST:PORT | --local N]
                          [--format nv21|rgb]
                          [--enhance auto-clean|auto|whiteboard|color|demoire|clean|grey|bw|none]
                          [--orient auto|off]
                          [--detector robust|spec] [--max N] [--page-format png|jpg] [--quality N] [--retries N]
                          [--no-resume]

INPUTS are photos or folders (their image files, sorted by name, hidden files
left out).  Each worker keeps one Scanner per worker thread and reuses it
across tasks (with Init before every photo, so a page does not depend on the
photos scanned before it).  Pages are written into OUTDIR, named after their
photo (a position suffix where names clash), and OUTDIR/summary.jsonl gets one
line per photo in input order, with the fields of ``orva-scan scan``'s batch.

A task whose worker died is run again on another worker (up to --retries
times); a photo that fails is reported in its summary line, not retried.
Running the same command again resumes: photos whose page exists and whose
summary line says SUCCESS are kept as they are and not scanned again.

Exit status: 0 every photo scanned, 1 some photo failed, 2 bad command line
or output folder in use, 3 no photos found, 4 the summary could not be
written, 130 interrupted (Ctrl-C; run again to resume).
"""
from __future__ import annotations

import argparse
import fcntl
import json
import os
import sys
import threading
import time
from typing import Callable, Dict, List, Optional, Sequence

import orva

IMAGE_EXTENSIONS = (".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp")
SUMMARY = "summary.jsonl"
LOCK = ".orva-scan.lock"  # the same lock orva-scan takes on its output folder


def collect_inputs(args: Sequence[str]) -> List[str]:
    """Files as given; folders expanded to their image files, sorted by name."""
    files: List[str] = []
    for a in args:
        if not os.path.isdir(a):
            files.append(a)
            continue
        names = sorted(n for n in os.listdir(a)
                       if not n.startswith(".") and n.lower().endswith(IMAGE_EXTENSIONS)
                       and len(n) > len(os.path.splitext(n)[1]))
        files.extend(a + "/" + n for n in names)
    return files


def _base_name(path: str) -> str:
    name = path.rsplit("/", 1)[-1]
    dot = name.rfind(".")
    return name if dot <= 0 else name[:dot]


def page_paths(files: Sequence[str], outdir: str, page_format: str = "png") -> List[str]:
    """Pages are named after the photo; clashing names get the input's position."""
    uses: Dict[str, int] = {}
    for f in files:
        uses[_base_name(f)] = uses.get(_base_name(f), 0) + 1
    out = []
    for i, f in enumerate(files):
        base = _base_name(f)
        out.append(f"{outdir}/{base}{'_' + str(i + 1) if uses[base] > 1 else ''}.{page_format}")
    return out


# ---------------------------------------------------------------------------
# The task: runs on a worker.
# ---------------------------------------------------------------------------
_local = threading.local()


def _scanner() -> orva.Scanner:
    s = getattr(_local, "scanner", None)
    if s is None:
        s = _local.scanner = orva.Scanner()
    return s


def _number4(v) -> Optional[float]:
    """A figure as orva-scan prints it (4 decimals; null when not finite)."""
    return None if v is None or v != v or v in (float("inf"), float("-inf")) else \
        float("%.4f" % v)


def _candidates_json(candidates) -> list:
    return [{"corners": c.corners.tolist(),
             "cost": float("%.9g" % c.cost) if abs(c.cost) != float("inf") else None}
            for c in candidates]


def scan_photo(path: str, page_path: str, options: dict) -> dict:
    """Scans one photo into page_path; returns its summary record."""
    fmt = options.get("format", "nv21")
    enhance = options.get("enhance", "auto-clean")
    detector = options.get("detector", "robust")
    timing = dict.fromkeys(("decode", "detect", "dims", "rectify", "enhance", "orient", "ocr",
                            "encode"), 0.0)
    record = {"image": {"path": path, "width": 0, "height": 0, "format": fmt},
              "detector": detector, "status": "SUCCESS"}
    found, candidates, page, path_taken, choice = None, [], None, None, None
    error = None
    try:
        scanner = _scanner()
        scanner.reset()
        t0 = time.perf_counter()
        frame = orva.read_frame(path, fmt=fmt, max_pixels=options.get("max_pixels", 150000000))
        timing["decode"] = (time.perf_counter() - t0) * 1000.0
        height = frame.shape[0] // 3 * 2 if fmt == "nv21" else frame.shape[0]
        record["image"].update(width=int(frame.shape[1]), height=int(height))
        try:
            result = scanner.scan(frame, fmt=fmt, enhance=enhance,
                                  max_candidates=options.get("max", 4),
                                  orient=options.get("orient", True), detector=detector)
        except orva.Error as e:
            # What detect() found is reported also when a later stage failed.
            candidates, found = getattr(e, "candidates", []), getattr(e, "found", None)
            raise
        candidates = result.candidates
        found = result.found
        timing.update(result.timing_ms)
        t0 = time.perf_counter()
        orva.write_page(page_path, result.page, fmt=result.page_format,
                        quality=options.get("quality", 90), rotation=result.rotation)
        timing["encode"] = (time.perf_counter() - t0) * 1000.0
        # The page as written: upright, its corners from the upright top-left.
        turned = result.rotation in (90, 270)
        page = {"path": page_path,
                "width": result.height if turned else result.width,
                "height": result.width if turned else result.height,
                "rotation": result.rotation, "corners": result.upright_corners.tolist()}
        path_taken, choice = result.path, result.auto_choice
    except orva.Error as e:
        record["status"], error = e.status, str(e)
    if error is not None:
        record["error"] = error
    record["found"] = found
    record["candidates"] = _candidates_json(candidates)
    record["page"] = page
    record["enhance"] = enhance
    record["path"] = path_taken
    if page is not None and choice is not None:
        record["blur_score"] = _number4(choice["blur_score"])
        record["blur_threshold"] = _number4(choice["blur_threshold"])
        record["whiteboard"] = choice["whiteboard"]
        record["group_fraction"] = _number4(choice["group_fraction"])
    record["moire"] = None
    record["timing_ms"] = {k: round(v, 2) for k, v in timing.items()}
    return record


# ---------------------------------------------------------------------------
# The driver: runs where the command runs.
# ---------------------------------------------------------------------------
class BatchError(Exception):
    """The batch could not start or finish (exit status in .code)."""

    def __init__(self, message: str, code: int):
        super().__init__(message)
        self.code = code


def _earlier_successes(summary_path: str) -> Dict[str, str]:
    lines: Dict[str, str] = {}
    try:
        with open(summary_path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                try:
                    rec = json.loads(line)
                except ValueError:
                    continue  # a line cut short by an interrupted run
                if isinstance(rec, dict) and rec.get("status") == "SUCCESS":
                    lines[rec["image"]["path"]] = line.rstrip("\n")
    except FileNotFoundError:
        pass
    return lines


def run_batch(inputs: Sequence[str], outdir: str, client, options: Optional[dict] = None,
              resume: bool = True, retries: int = 3,
              on_result: Optional[Callable[[int, dict], None]] = None,
              log=sys.stderr, window: Optional[int] = None) -> dict:
    """Scans the photos of `inputs` into `outdir` on the Dask `client`.

    Returns counts: {"photos", "scanned", "failed", "skipped", "resubmitted", "seconds"}.
    `on_result(index, record)` is called as each photo's record arrives.  At
    most `window` tasks are submitted at a time (default: 8 per worker
    thread, at least 16), in input order, so that a folder of millions of
    photos neither floods the scheduler nor holds many summary lines waiting
    for an earlier one.
    """
    from distributed import as_completed

    options = dict(options or {})
    files = collect_inputs(inputs)
    if not files:
        raise BatchError("no photos found", 3)
    os.makedirs(outdir, exist_ok=True)
    for a in inputs:
        folder = a if os.path.isdir(a) else (os.path.dirname(a) or ".")
        if os.path.exists(folder) and os.path.samefile(folder, outdir):
            raise BatchError(f"the output folder {outdir} is an input folder; choose another", 2)
    lock = open(os.path.join(outdir, LOCK), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        raise BatchError(f"{outdir} is in use by another batch", 2)

    try:
        pages = page_paths(files, outdir, options.get("page_format", "png"))
        summary_path = os.path.join(outdir, SUMMARY)
        earlier = _earlier_successes(summary_path) if resume else {}
        lines: List[Optional[str]] = [None] * len(files)
        for i, f in enumerate(files):
            if f in earlier and os.path.isfile(pages[i]):
                lines[i] = earlier[f]
        skipped = sum(line is not None for line in lines)

        start = time.perf_counter()
        written = 0
        counts = {"photos": len(files), "scanned": 0, "failed": 0, "skipped": skipped,
                  "resubmitted": 0}
        with open(summary_path, "w", encoding="utf-8", errors="surrogateescape") as out:
            def flush_ready():
                nonlocal written
                while written < len(lines) and lines[written] is not None:
                    out.write(lines[written] + "\n")
                    lines[written] = ""  # written: only the position is kept
                    written += 1
                out.flush()

            flush_ready()
            index, attempts = {}, {}

            # The task by its module's name (not __main__'s copy under -m), so
            # that workers import it instead of receiving it pickled.
            from orva.batch import scan_photo as task

            def submit(i):
                fut = client.submit(task, files[i], pages[i], options, pure=False)
                index[fut.key] = i
                return fut

            if window is None:
                window = max(16, 8 * sum(client.nthreads().values()))
            todo = iter([i for i in range(len(files)) if lines[i] is None])
            queue = as_completed([submit(i) for _, i in zip(range(window), todo)])
            for fut in queue:
                i = index.pop(fut.key)
                nxt = next(todo, None)
                if nxt is not None:
                    queue.add(submit(nxt))
                try:
                    record = fut.result()
                except Exception as e:  # the worker died too often, or the task raised
                    attempts[i] = attempts.get(i, 0) + 1
                    if attempts[i] <= retries:
                        counts["resubmitted"] += 1
                        print(f"orva.batch: {files[i]}: {type(e).__name__}: {e}; "
                              f"running it again", file=log)
                        queue.add(submit(i))
                        continue
                    record = {"image": {"path": files[i], "width": 0, "height": 0,
                                        "format": options.get("format", "nv21")},
                              "detector": options.get("detector", "robust"),
                              "status": "WORKER_FAILED", "error": f"{type(e).__name__}: {e}",
                              "found": None, "candidates": [], "page": None,
                              "enhance": options.get("enhance", "auto-clean"), "path": None,
                              "moire": None, "timing_ms": {}}
                counts["scanned"] += 1
                ok = record["status"] == "SUCCESS"
                if not ok:
                    counts["failed"] += 1
                    print(f"orva.batch: {files[i]}: {record.get('error', record['status'])}",
                          file=log)
                elapsed = time.perf_counter() - start
                print(f"{counts['scanned']}/{len(files) - skipped} {'ok' if ok else 'FAILED'} "
                      f"{files[i]} {counts['scanned'] / elapsed if elapsed > 0 else 0:.2f} "
                      f"photos/s", file=log, flush=True)
                lines[i] = json.dumps(record, separators=(",", ":"), ensure_ascii=False)
                if on_result is not None:
                    on_result(i, record)
                flush_ready()
        counts["seconds"] = time.perf_counter() - start
        return counts
    except OSError as e:
        raise BatchError(f"cannot write {outdir}/{SUMMARY}: {e.strerror}", 4)
    finally:
        lock.close()


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m orva.batch",
                                description="Scan photos on a Dask cluster, one task per photo.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="photos or folders of photos")
    p.add_argument("-o", "--output", required=True, metavar="OUTDIR",
                   help="folder for the pages and summary.jsonl")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                       help="address of a running Dask scheduler")
    where.add_argument("--local", type=int, metavar="N",
                       help="start a local cluster of N worker processes (default: one per core)")
    p.add_argument("--format", choices=("nv21", "rgb"), default="nv21",
                   help="camera format the photos are converted to (default nv21)")
    p.add_argument("--enhance", choices=orva.ENHANCE_CHOICES, default="auto-clean")
    p.add_argument("--orient", choices=("auto", "off"), default="auto",
                   help="turn each page upright by its text (default auto)")
    p.add_argument("--detector", choices=tuple(orva.DETECTOR_MODES), default="robust",
                   help="detection mode: robust (default) or spec, as orva-scan's --detector")
    p.add_argument("--max", type=int, default=4, help="candidates to search for (1..1000)")
    p.add_argument("--page-format", choices=("png", "jpg"), default="png")
    p.add_argument("--quality", type=int, default=90, help="JPEG quality of .jpg pages (1..100)")
    p.add_argument("--max-pixels", type=int, default=150000000,
                   help="photos above this many pixels are refused before decoding")
    p.add_argument("--retries", type=int, default=3,
                   help="times a task is run again after its worker died (default 3)")
    p.add_argument("--no-resume", action="store_true",
                   help="scan every photo again, even those already done")
    a = p.parse_args(argv)
    if not 1 <= a.max <= 1000 or not 1 <= a.quality <= 100 or a.retries < 0 or \
            (a.local is not None and a.local < 1) or a.max_pixels < 1:
        p.error("--max must be 1..1000, --quality 1..100, --local at least 1, "
                "--retries at least 0, --max-pixels positive")
    options = {"format": a.format, "enhance": a.enhance, "detector": a.detector, "max": a.max,
               "orient": a.orient == "auto",
               "page_format": a.page_format, "quality": a.quality, "max_pixels": a.max_pixels}

    if not collect_inputs(a.inputs):
        print("orva.batch: no photos found", file=sys.stderr)
        return 3

    from distributed import Client, LocalCluster
    cluster = None
    try:
        if a.scheduler:
            client = Client(a.scheduler)
        else:
            cluster = LocalCluster(n_workers=a.local or os.cpu_count() or 1, threads_per_worker=1,
                                   processes=True, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0")
            client = Client(cluster)
        with client:
            if client.dashboard_link:
                print(f"orva.batch: dashboard at {client.dashboard_link}", file=sys.stderr)
            counts = run_batch(a.inputs, a.output, client, options, resume=not a.no_resume,
                               retries=a.retries)
    except BatchError as e:
        print(f"orva.batch: {e}", file=sys.stderr)
        return e.code
    except KeyboardInterrupt:
        # The summary holds every line finished before the interruption;
        # running the command again resumes.
        print("orva.batch: interrupted", file=sys.stderr)
        return 130
    finally:
        if cluster is not None:
            cluster.close()
    rate = counts["scanned"] / counts["seconds"] if counts["seconds"] > 0 else 0.0
    print(f"orva.batch: {counts['photos']} photos, {counts['scanned']} scanned, "
          f"{counts['failed']} failed, {counts['skipped']} skipped, "
          f"{counts['seconds']:.1f} s, {rate:.2f} photos/s; summary in "
          f"{os.path.join(a.output, SUMMARY)}", file=sys.stderr)
    return 0 if counts["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

"""The Python package against the C++ interface (through orva-scan), refused
inputs, threads and reference counts."""
import gc
import sys
import threading
import tracemalloc

import numpy as np
import pytest

import orva
from conftest import run_tool, tool_json



@pytest.mark.parametrize("fmt, detector", [("nv21", "spec"), ("rgb", "spec"), ("gray", "spec"),
                                           ("nv21", "robust"), ("rgb", "robust")])
def test_detect_matches_orva_scan(photos, fmt, detector):
    # A new Scanner per photo: like each orva-scan run, it starts right after Init.
    for path in photos:
        frame = orva.read_frame(path, fmt=fmt)
        with orva.Scanner() as scanner:
            found = scanner.detect(frame, fmt=fmt, max_candidates=6,
                                   mode=orva.DETECTOR_MODES[detector])
        expected = tool_json("detect", path, "--format", fmt, "--max", 6,
                             "--detector", detector)["candidates"]
        assert [c.corners.tolist() for c in found] == [e["corners"] for e in expected], path
        assert [round(c.cost, 2) for c in found] == \
            pytest.approx([e["cost"] for e in expected], abs=0.01)


# detector None: both sides on their default (the robust detection).
@pytest.mark.parametrize("fmt, enhance, detector", [
    ("nv21", "auto", None), ("rgb", "auto", None), ("nv21", "color", None),
    ("rgb", "whiteboard", None), ("nv21", "none", None), ("nv21", "auto", "spec"),
    ("rgb", "none", "robust"), ("nv21", "auto-clean", None)])
def test_scan_pages_match_orva_scan(photos, tmp_path, fmt, enhance, detector):
    # Turned upright by their text only where the photo has text to read (the
    # text engine takes seconds on the generated photos).
    choice = {} if detector is None else {"detector": detector}
    for i, path in enumerate(photos):
        orient = "sample" in path
        with orva.Scanner() as scanner:
            result = scanner.scan(orva.read_frame(path, fmt=fmt), fmt=fmt, enhance=enhance,
                                  orient=orient, **choice)
        ours, theirs = tmp_path / f"py_{i}.png", tmp_path / f"tool_{i}.png"
        orva.write_page(str(ours), result.page, fmt=result.page_format, rotation=result.rotation)
        report = tool_json("scan", path, "-o", theirs, "--format", fmt, "--enhance", enhance,
                           "--orient", "auto" if orient else "off",
                           *(["--detector", detector] if detector else []))
        assert report["detector"] == (detector or "robust")
        assert result.corners.tolist() == report["candidates"][0]["corners"]
        assert (result.path, result.found) == (report["path"], report["found"])
        assert result.rotation == report["page"]["rotation"]
        assert result.upright_corners.tolist() == report["page"]["corners"]
        # The written page is upright: a quarter turn swaps its sides.
        size = (result.width, result.height)[::-1 if result.rotation in (90, 270) else 1]
        assert size == (report["page"]["width"], report["page"]["height"])
        assert ours.read_bytes() == theirs.read_bytes(), path


def test_rectify_with_given_corners_matches_orva_scan(scanner, tmp_path):
    # Corners partly outside the photo: the outside comes out white.
    corners = [[-40, 30], [700, -20], [820, 610], [10, 560]]
    frame = orva.read_frame(orva_sample(), fmt="rgb")
    page = scanner.rectify(frame, corners, fmt="rgb")
    orva.write_page(str(tmp_path / "py.png"), page)
    flat = ",".join(str(v) for xy in corners for v in xy)
    run_tool("rectify", orva_sample(), "--corners", flat, "-o", tmp_path / "tool.png",
             "--format", "rgb")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "tool.png").read_bytes()
    assert scanner.dims(frame.shape, corners) == (page.shape[1], page.shape[0])


def orva_sample():
    from conftest import SAMPLE_PHOTO
    return SAMPLE_PHOTO


def test_views_are_used_without_copy_and_give_the_same_results(scanner):
    frame = orva.read_frame(orva_sample(), fmt="rgb")
    # The same pixels inside a wider buffer: rows padded by 40 bytes.
    wide = np.zeros((frame.shape[0], frame.shape[1] + 13, 3), np.uint8)
    wide[:, 5:5 + frame.shape[1]] = frame
    view = wide[:, 5:5 + frame.shape[1]]
    assert not view.flags.c_contiguous
    best, best_view = scanner.detect(frame)[0], scanner.detect(view)[0]
    assert best_view.corners.tolist() == best.corners.tolist()
    assert np.array_equal(scanner.rectify(view, best), scanner.rectify(frame, best))
    # NV21 slices: the chroma rows follow the luma rows at the same pitch.
    nv21 = orva.read_frame(orva_sample(), fmt="nv21")
    padded = np.zeros((nv21.shape[0], nv21.shape[1] + 8), np.uint8)
    padded[:, :nv21.shape[1]] = nv21
    page = scanner.rectify(nv21, best, fmt="nv21")
    assert np.array_equal(scanner.rectify(padded[:, :nv21.shape[1]], best, fmt="nv21"), page)
    assert page.shape == (scanner.dims(nv21.shape, best, fmt="nv21")[1] * 3 // 2, page.shape[1])
    assert np.array_equal(scanner.enhance(page, "color", fmt="nv21"),
                          scanner.enhance(page.copy(), "color", fmt="nv21"))


def test_outputs_have_the_documented_formats(scanner):
    rgba = np.dstack([orva.read_frame(orva_sample(), fmt="rgb"),
                      np.full((1200, 1600), 255, np.uint8)])
    best = scanner.detect(rgba, fmt="rgba")[0]
    page = scanner.rectify(rgba, best, fmt="rgba")
    assert page.dtype == np.uint8 and page.ndim == 3 and page.shape[2] == 3
    assert page.shape[1] % 8 == 0
    for mode in ("auto", "whiteboard", "color", "demoire", "clean", "grey", "bw"):
        out = scanner.enhance(page, mode)
        assert out.shape == page.shape and out.flags.c_contiguous
    assert set(np.unique(scanner.enhance(page, "bw"))) <= {0, 255}
    verdict, region = scanner.moire(page, region=True)
    assert isinstance(verdict, bool) and region.shape == (4, 2)
    assert scanner.moire(page) is verdict


RGB = np.zeros((48, 64, 3), np.uint8)


@pytest.mark.parametrize("call, error, words", [
    (lambda s: s.detect([[0, 1], [2, 3]]), TypeError, "numpy.ndarray of uint8, not list"),
    (lambda s: s.detect(RGB.astype(np.float32)), TypeError, "dtype uint8, not float32"),
    (lambda s: s.detect(RGB.astype(np.int8)), TypeError, "dtype uint8"),
    (lambda s: s.detect(RGB[..., 0]), ValueError, "shape (height, width, 3), not (48, 64)"),
    (lambda s: s.detect(RGB, fmt="rgba"), ValueError, "shape (height, width, 4)"),
    (lambda s: s.detect(np.zeros((47, 64), np.uint8), fmt="nv21"), ValueError, "height * 3 / 2"),
    (lambda s: s.detect(np.zeros((0, 64, 3), np.uint8)), ValueError, "must have shape"),
    (lambda s: s.detect(RGB.transpose(1, 0, 2)), ValueError, "C-contiguous"),
    (lambda s: s.detect(RGB[:, ::2]), ValueError, "C-contiguous"),
    (lambda s: s.detect(RGB[::-1]), ValueError, "C-contiguous"),
    (lambda s: s.detect(RGB, fmt="bgr"), ValueError, "fmt must be"),
    (lambda s: s.detect(RGB, roi=(0, 0, 10)), ValueError, "roi must be (x, y, width, height)"),
    (lambda s: s.detect(RGB, roi="abcd"), TypeError, "roi must be"),
    (lambda s: s.rectify(RGB, [[0.5, 0]] * 4), TypeError, "quad must hold integers"),
    (lambda s: s.rectify(RGB, [1, 2, 3, 4, 5, 6]), ValueError, "4 (x, y) corner pairs"),
    (lambda s: s.rectify(RGB, [[0, 0]] * 3 + [[2**40, 0]]), ValueError, "32-bit range"),
    (lambda s: s.rectify(RGB, [[0, 0]] * 4, size=(30, 20)), ValueError, "multiple of 8"),
    (lambda s: s.enhance(RGB, "sharpen"), ValueError, "mode must be"),
    (lambda s: s.dims("48x64", [[0, 0]] * 4), TypeError, "image_shape"),
    (lambda s: s.dims((0, 64), [[0, 0]] * 4), ValueError, "positive height and width"),
    (lambda s: s.dims((100, 64), [[0, 0]] * 4, fmt="nv21"), ValueError, "height * 3 / 2"),
    (lambda s: s.scan(RGB, enhance="sharpen"), ValueError, "enhance must be"),
    (lambda s: s.scan(RGB, detector="mode0"), ValueError, "detector must be one of robust, spec"),
])
def test_bad_arguments_raise_clear_python_errors(scanner, call, error, words):
    with pytest.raises(error) as info:
        call(scanner)
    assert words in str(info.value)


@pytest.mark.parametrize("call, status", [
    (lambda s: s.detect(RGB, roi=(0, 0, 100, 10)), "ERROR_INVALID_PARAM"),
    (lambda s: s.detect(RGB, roi=(-1, 0, 10, 10)), "ERROR_INVALID_PARAM"),
    (lambda s: s.detect(RGB, mode=2), "ERROR_INVALID_PARAM"),
    (lambda s: s.moire(np.zeros((16, 1, 3), np.uint8)), "ERROR_PROCESSING_FAILED"),
    (lambda s: orva.read_frame("/nonexistent/photo.jpg"), "DECODE_FAILED"),
    (lambda s: orva.write_page("/nonexistent/dir/page.png", RGB), "WRITE_FAILED"),
])
def test_refused_calls_raise_orva_error_with_status(scanner, call, status):
    with pytest.raises(orva.Error) as info:
        call(scanner)
    assert info.value.status == status
    assert status in str(info.value) or info.value.code is None
    if status.startswith("ERROR_"):
        assert info.value.code > 0


def test_zero_area_roi_finds_nothing_and_closed_scanner_refuses(scanner):
    assert scanner.detect(RGB, roi=(4, 4, 0, 10)) == []
    fallback = scanner.detect(RGB)[0]
    assert not fallback.found
    assert fallback.corners.tolist() == [[0, 0], [63, 0], [63, 47], [0, 47]]
    scanner.close()
    assert scanner.closed
    with pytest.raises(ValueError, match="closed Scanner"):
        scanner.detect(RGB)
    scanner.close()  # again: nothing happens


def test_docstrings_and_signatures_read_well():
    doc = orva.Scanner.detect.__doc__
    assert doc.startswith('detect(image, *, fmt="rgb", roi=None, max_candidates=4, mode=0)')
    assert "Returns:" in orva.Scanner.rectify.__doc__
    assert "ScanResult" in orva.Scanner.scan.__doc__
    assert "status" in orva.Error.__doc__


def scan_all(scanner, frames, repeat):
    # Whole scans (the region search draws from the object's own sequence),
    # and the moire verdict of each page.
    out = []
    for _ in range(repeat):
        for f in frames:
            r = scanner.scan(f, fmt="nv21", orient=False)
            out.append((r.corners.tolist(), r.path, r.page.tobytes(),
                        scanner.moire(r.page, fmt="nv21")))
    return out


def test_two_scanners_in_two_threads_give_single_thread_results(photos):
    frames = [orva.read_frame(p, fmt="nv21") for p in photos]
    orders = [frames, frames[::-1]]
    expected = []
    for order in orders:
        with orva.Scanner() as s:
            expected.append(scan_all(s, order, 3))
    results = [None, None]

    def work(i):
        with orva.Scanner() as s:
            results[i] = scan_all(s, orders[i], 3)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] == expected[0]
    assert results[1] == expected[1]


def test_scan_reports_its_own_enhancement_while_another_thread_resets(photos):
    # A Scanner shared by threads serves one call at a time, so a reset from
    # another thread can land between any two calls of a scan; the path and
    # the choice the scan reports are still those of its own enhancement.
    frame = orva.read_frame(photos[2], fmt="rgb")
    paths = {"auto-clean": {"color": "clean", "whiteboard": "whiteboard"},
             "auto": {"color": "color", "whiteboard": "whiteboard"}}
    with orva.Scanner() as s:
        stop = threading.Event()

        def resets():
            while not stop.is_set():
                s.reset()

        t = threading.Thread(target=resets)
        t.start()
        try:
            got = [(mode, s.scan(frame, enhance=mode, orient=False))
                   for _ in range(10) for mode in paths]
        finally:
            stop.set()
            t.join()
    for mode, r in got:
        assert r.auto_choice is not None, mode
        assert r.path == paths[mode][r.auto_choice["path"]], (mode, r.path, r.auto_choice)


def test_library_calls_release_the_gil(photos, scanner):
    # With a long switch interval the main thread keeps the GIL between
    # bytecodes: the counting thread runs only while a call has released it.
    frame = orva.read_frame(photos[0], fmt="rgb")
    count, stop = [0], threading.Event()

    def spin():
        while not stop.is_set():
            count[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    t = threading.Thread(target=spin)
    try:
        t.start()
        ran = []
        for call in (lambda: scanner.detect(frame),
                     lambda: scanner.enhance(frame, "color"),
                     lambda: orva.read_frame(photos[0])):
            # On a loaded machine the counting thread may not be scheduled
            # during one short call although the GIL was free: a few tries.
            # A call that kept the GIL gives it no turn in any of them.
            n = 0
            for _ in range(5):
                before = count[0]
                call()
                n = count[0] - before
                if n > 0:
                    break
            ran.append(n)
        assert all(n > 0 for n in ran), ran
    finally:
        stop.set()
        sys.setswitchinterval(old)
        t.join()


def test_no_reference_or_memory_leak_over_10000_calls(scanner):
    image = np.ascontiguousarray(np.random.default_rng(3).integers(0, 255, (48, 64, 3),
                                                                   dtype=np.uint8))
    quad = np.array([[4, 4], [60, 6], [58, 44], [3, 40]], np.int32)

    best = scanner.detect(image, max_candidates=2)[0]

    def calls(search=False):
        if search:  # a full search takes milliseconds even on a small image
            scanner.detect(image, max_candidates=2)
        scanner.dims(image.shape, best)
        page = scanner.rectify(image, quad, size=(16, 8))
        scanner.enhance(page, "color")
        scanner.moire(image, region=True)
        try:
            scanner.detect(image, roi=(0, 0, 999, 1))
        except orva.Error:
            pass
        try:
            scanner.detect(image.astype(np.int16))
        except TypeError:
            pass

    for _ in range(50):
        calls()
    gc.collect()
    refs = (sys.getrefcount(image), sys.getrefcount(quad), sys.getrefcount(scanner))
    objects = len(gc.get_objects())
    tracemalloc.start()
    base, _ = tracemalloc.get_traced_memory()
    for i in range(10000 // 6):
        calls(search=i % 20 == 0)
    gc.collect()
    grown, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert (sys.getrefcount(image), sys.getrefcount(quad), sys.getrefcount(scanner)) == refs
    assert len(gc.get_objects()) - objects < 100
    # A page (384 bytes) or a candidate kept per call would add a megabyte.
    assert grown - base < 256 * 1024


def test_example_script_writes_the_pages_orva_scan_writes(tmp_path):
    from conftest import EXAMPLES, SAMPLE_PHOTO
    import shutil
    import subprocess
    photos = tmp_path / "photos"
    photos.mkdir()
    shutil.copy(SAMPLE_PHOTO, photos / "desk.jpg")
    out = subprocess.run([sys.executable, f"{EXAMPLES}/python/scan_folder.py", str(photos),
                          str(tmp_path / "pages")], capture_output=True, text=True, check=True)
    assert out.stdout.startswith("desk.jpg: 752 x 964, clean, turned 0")
    run_tool("scan", SAMPLE_PHOTO, "-o", tmp_path / "tool.png")
    assert (tmp_path / "pages" / "desk.png").read_bytes() == (tmp_path / "tool.png").read_bytes()


def test_orientation_turns_each_quarter_back_upright(scanner, tmp_path):
    frame = orva.read_frame(orva_sample(), fmt="nv21")
    # The outline scan() takes by default: the robust detection's.
    best = scanner.detect(frame, fmt="nv21", mode=orva.DETECTOR_MODES["robust"])[0]
    upright = orva.to_rgb(scanner.rectify(frame, best, fmt="nv21"), "nv21")
    for turn in (0, 90, 180, 270):
        turned = orva.to_rgb(upright, "rgb", rotation=turn)
        assert turned.shape == (upright.shape[:2] if turn % 180 == 0 else
                                upright.shape[1::-1]) + (3,)
        back = scanner.orientation(turned)
        assert (turn + back) % 360 == 0, (turn, back)
        # Written with that rotation, the page is the upright one.
        orva.write_page(str(tmp_path / "p.png"), turned, rotation=back)
        assert np.array_equal(orva.read_frame(str(tmp_path / "p.png"), fmt="rgb"), upright)
    result = scanner.scan(frame, fmt="nv21", orient=True)
    assert result.rotation == 0 and result.upright_corners.tolist() == best.corners.tolist()
    assert orva.rotate_corners(best, 90).tolist() == np.roll(best.corners, 1, 0).tolist()
    with pytest.raises(ValueError, match="rotation must be"):
        orva.to_rgb(upright, "rgb", rotation=45)

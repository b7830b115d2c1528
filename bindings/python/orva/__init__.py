"""Document and whiteboard photo correction on numpy arrays.

    import orva
    with orva.Scanner() as scanner:
        frame = orva.read_frame("photo.jpg", fmt="nv21")
        result = scanner.scan(frame, fmt="nv21")
        orva.write_page("page.png", result.page, fmt=result.page_format, rotation=result.rotation)

``Scanner`` runs the library's stages one by one (``detect``, ``dims``,
``rectify``, ``enhance``, ``moire``) or the whole scan (``scan``).  Failures
of the library raise ``orva.Error`` (with ``.status``); arrays of the wrong
dtype, shape or layout raise ``TypeError`` / ``ValueError``.
"""
from __future__ import annotations

import os
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional

import numpy as np

# The text engine behind orientation() runs OpenMP teams as wide as the
# machine, and parallel scans (threads, Dask workers) then starve each other;
# OpenMP reads its limit when it loads with the module, so it is set first,
# as orva-scan does, unless the caller chose one.
os.environ.setdefault("OMP_THREAD_LIMIT", "1")

from . import _orva  # noqa: E402
from ._orva import (Candidate, Error, read_frame, rotate_corners, to_rgb, write_page,
                    __version__)

__all__ = ["Scanner", "ScanResult", "Candidate", "Error", "read_frame", "write_page", "to_rgb",
           "rotate_corners",
           "ENHANCE_CHOICES", "DETECTOR_MODES", "__version__"]

# Values of Scanner.scan's enhance argument.
ENHANCE_CHOICES = ("auto-clean", "auto", "whiteboard", "color", "demoire", "clean", "grey", "bw",
                   "none")

# Values of Scanner.scan's detector argument: the detect() mode each selects.
# 'robust' (mode 1, an extension) is the default, as in orva-scan; 'spec' is
# the standard detection (mode 0).
DETECTOR_MODES = {"robust": 1, "spec": 0}


@dataclass
class ScanResult:
    """What Scanner.scan did to one photo."""

    page: np.ndarray
    """The flat (and enhanced) page, in ``page_format``."""
    page_format: str
    """'nv21' for an NV21 photo, 'rgb' otherwise."""
    corners: np.ndarray
    """(4, 2) int32 corners of the page in the photo, the library's order."""
    cost: float
    """Ranking score of the outline."""
    found: bool
    """False when no outline qualified and the whole photo was used."""
    path: str
    """Enhancement path taken: for 'auto' the library's choice ('whiteboard' or
    'color'), for 'auto-clean' 'whiteboard' or 'clean', the mode otherwise
    ('none' without enhancement)."""
    candidates: List[Candidate] = field(default_factory=list)
    """Every candidate detect() returned, best first."""
    timing_ms: Dict[str, float] = field(default_factory=dict)
    """Milliseconds per stage: detect, dims, rectify, enhance."""
    rotation: int = 0
    """Clockwise turn (0, 90, 180, 270) that makes the page upright (orient=True);
    write_page(..., rotation=result.rotation) writes it upright."""
    upright_corners: Optional[np.ndarray] = None
    """The page's corners in the photo, the upright page's top-left first."""
    auto_choice: Optional[Dict[str, object]] = None
    """With enhance='auto' or 'auto-clean': how the library chose (blur_score,
    blur_threshold, whiteboard, group_fraction, path)."""

    @property
    def width(self) -> int:
        return int(self.page.shape[1])

    @property
    def height(self) -> int:
        rows = int(self.page.shape[0])
        return rows // 3 * 2 if self.page_format == "nv21" else rows


class Scanner(_orva.Scanner):
    __doc__ = _orva.Scanner.__doc__

    def scan(self, image: np.ndarray, *, fmt: str = "rgb", enhance: str = "auto-clean",
             max_candidates: int = 4, orient: bool = True,
             language: str = "eng", detector: str = "robust") -> ScanResult:
        """The whole scan of one photo, as ``orva-scan scan`` does it.

        Finds the outlines (detect), takes the best one, estimates its
        upright size (dims), warps it flat (rectify), enhances it (enhance;
        ``enhance="none"`` keeps the flat page) and finds the turn that makes
        it upright (orientation; ``orient=False`` leaves it out).

        Args:
            image: the photo, a uint8 array in format ``fmt``.
            fmt: 'rgb', 'rgba', 'gray' or 'nv21'.
            enhance: 'auto-clean' (the automatic choice with the clean-up in
                place of the colour document path), 'auto', 'whiteboard',
                'color', 'demoire', 'clean', 'grey', 'bw' or 'none'.
            max_candidates: candidates to ask detect() for.
            orient: also find the turn that makes the page upright, from the
                text of the flat page (orientation()); the page itself is
                returned as flattened, write it with ``rotation``.
            language: the language of the text for orient.
            detector: 'robust' (the default, detect() mode 1, an extension)
                or 'spec' (the standard detection, mode 0), as orva-scan's
                --detector.

        Returns:
            A ScanResult.

        Raises:
            orva.Error: a stage failed (``.status`` names the failure;
                'NO_CANDIDATE' when detection returned nothing).  When a stage
                after detect() failed, the error also carries ``.candidates``
                and ``.found``.
        """
        if enhance not in ENHANCE_CHOICES:
            raise ValueError(f"enhance must be one of {', '.join(ENHANCE_CHOICES)}, "
                             f"not {enhance!r}")
        if detector not in DETECTOR_MODES:
            raise ValueError(f"detector must be one of {', '.join(DETECTOR_MODES)}, "
                             f"not {detector!r}")
        timing = {}
        t0 = time.perf_counter()
        candidates = self.detect(image, fmt=fmt, max_candidates=max_candidates,
                                 mode=DETECTOR_MODES[detector])
        timing["detect"] = (time.perf_counter() - t0) * 1000.0
        if not candidates:
            err = Error("no page candidate found")
            err.status, err.code = "NO_CANDIDATE", None
            raise err
        best = candidates[0]
        try:
            return self._flatten(image, fmt, enhance, candidates, timing, orient, language)
        except Error as e:
            e.candidates, e.found = candidates, bool(best.found)
            raise

    def _flatten(self, image, fmt, enhance, candidates, timing, orient, language) -> ScanResult:
        best = candidates[0]
        t0 = time.perf_counter()
        size = self.dims(image.shape, best, fmt=fmt)
        timing["dims"] = (time.perf_counter() - t0) * 1000.0
        t0 = time.perf_counter()
        page = self.rectify(image, best, fmt=fmt, size=size)
        timing["rectify"] = (time.perf_counter() - t0) * 1000.0
        page_format = "nv21" if fmt == "nv21" else "rgb"
        flat = page
        path, choice = "none", None
        t0 = time.perf_counter()
        if enhance != "none":
            page, path, choice = self._enhance_for_scan(page, enhance, fmt=page_format)
        timing["enhance"] = (time.perf_counter() - t0) * 1000.0
        rotation = 0
        if orient:
            t0 = time.perf_counter()
            rotation = self.orientation(flat, fmt=page_format, language=language)
            timing["orient"] = (time.perf_counter() - t0) * 1000.0
        return ScanResult(page=page, page_format=page_format, corners=best.corners,
                          cost=float(best.cost), found=bool(best.found), path=path,
                          candidates=candidates, timing_ms=timing, rotation=rotation,
                          upright_corners=rotate_corners(best, rotation), auto_choice=choice)

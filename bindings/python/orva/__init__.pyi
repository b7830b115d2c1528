from dataclasses import dataclass
from typing import Dict, List, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

Format = Literal["rgb", "rgba", "gray", "nv21"]
EnhanceMode = Literal["auto", "auto-clean", "whiteboard", "color", "demoire", "clean", "grey", "bw"]
ENHANCE_CHOICES: Tuple[str, ...]
DETECTOR_MODES: Dict[str, int]

# A frame or page: uint8, (h, w, 3) rgb, (h, w, 4) rgba, (h, w) gray, (h*3/2, w) nv21.
ImageArray = npt.NDArray[np.uint8]
Quad = Union["Candidate", npt.ArrayLike]

class Error(Exception):
    """A library operation failed."""
    status: str
    """Status name, e.g. 'ERROR_INVALID_PARAM', 'DECODE_FAILED', 'WRITE_FAILED'."""
    code: Optional[int]
    """The library's status value, or None for failures outside the library."""

class Candidate:
    """A document quadrilateral found by Scanner.detect."""
    @property
    def corners(self) -> npt.NDArray[np.int32]:
        """(4, 2): top-left, top-right, bottom-right, bottom-left (x, y)."""
    @property
    def cost(self) -> float:
        """Ranking score; higher is better."""
    @property
    def found(self) -> bool:
        """False for the whole-image fallback returned when no outline qualified."""

@dataclass
class ScanResult:
    page: ImageArray
    page_format: Literal["rgb", "nv21"]
    corners: npt.NDArray[np.int32]
    cost: float
    found: bool
    path: str
    candidates: List[Candidate]
    timing_ms: Dict[str, float]
    rotation: int
    upright_corners: Optional[npt.NDArray[np.int32]]
    auto_choice: Optional[Dict[str, object]]
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

class Scanner:
    """A context and an initialised image-correction object (one per thread)."""
    def __init__(self) -> None: ...
    def reset(self) -> None:
        """Init again: the results that follow are those of a new Scanner."""
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Scanner": ...
    def __exit__(self, *args: object) -> bool: ...
    def detect(self, image: ImageArray, *, fmt: Format = "rgb",
               roi: Optional[Sequence[int]] = None, max_candidates: int = 4,
               mode: int = 0) -> List[Candidate]:
        """Document outlines, best first (GetRegionCandidates)."""
    def dims(self, image_shape: Sequence[int], quad: Quad, *,
             fmt: Format = "rgb") -> Tuple[int, int]:
        """(width, height) of the upright page (GetRecitifiedImageDims)."""
    def rectify(self, image: ImageArray, quad: Quad, *, fmt: Format = "rgb",
                size: Optional[Tuple[int, int]] = None) -> ImageArray:
        """The flat page: NV21 for an NV21 photo, RGB otherwise (GetRectifiedImages)."""
    def enhance(self, page: ImageArray, mode: EnhanceMode = "auto", *,
                fmt: Format = "rgb") -> ImageArray:
        """Enhanced copy, same format and size (EnhanceImage)."""
    @overload
    def moire(self, image: ImageArray, region: Literal[False] = False, *,
              fmt: Format = "rgb") -> bool: ...
    @overload
    def moire(self, image: ImageArray, region: Literal[True], *,
              fmt: Format = "rgb") -> Tuple[bool, npt.NDArray[np.int32]]: ...
    def orientation(self, page: ImageArray, *, fmt: Format = "rgb",
                    language: str = "eng") -> int:
        """Clockwise turn (0, 90, 180, 270) that makes a flat page upright."""
    def scan(self, image: ImageArray, *, fmt: Format = "rgb", enhance: str = "auto-clean",
             max_candidates: int = 4, orient: bool = True,
             language: str = "eng", detector: Literal["robust", "spec"] = "robust") -> ScanResult:
        """The whole scan: detect, dims, rectify, enhance."""

def read_frame(path: str, fmt: Format = "nv21", max_pixels: int = 150000000) -> ImageArray:
    """Decodes a photo as orva-scan does, into a frame of format fmt."""

def write_page(path: str, page: ImageArray, fmt: Format = "rgb", quality: int = 90,
               rotation: int = 0) -> None:
    """Encodes an image as orva-scan writes its pages."""

def to_rgb(page: ImageArray, fmt: Format = "nv21", rotation: int = 0) -> ImageArray:
    """The image as (h, w, 3) RGB, turned clockwise by rotation degrees."""

def rotate_corners(quad: Quad, rotation: int) -> npt.NDArray[np.int32]:
    """Corners reordered for the page turned clockwise by rotation degrees."""

"""Type stubs of the zivudurod package."""

import os
from typing import Any, Dict, Iterator, Mapping, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, np.ndarray]
Metadata = Dict[str, Any]

class Error(Exception):
    """Base of every error zivudurod raises itself."""
    code: str
    reason: str
    path: Optional[str]
    frame: Optional[int]
    offset: Optional[int]

class FormatError(Error):
    """Bytes that are not a recording, or a frame that does not decode."""

class NotFoundError(Error, FileNotFoundError):
    """No such file."""

class PermissionDeniedError(Error, PermissionError):
    """Not allowed to read the file."""

class ReadError(Error, OSError):
    """The operating system refused a read, or the path is not a regular file."""

class ChangedError(ReadError):
    """The file shrank or changed while it was open."""

class RangeError(Error, IndexError):
    """A frame index, region or value outside what exists."""

class LimitError(Error):
    """A frame or picture larger than the limits allow."""

class ArgumentError(Error, ValueError):
    """Malformed option text or an unusable argument."""

class NoImageError(Error):
    """No visible picture in this recording or frame."""

class Frame:
    """One decoded frame."""
    @property
    def values(self) -> npt.NDArray[np.uint16]:
        """Raw values (height, width), read-only, without a copy."""
    @property
    def index(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def min(self) -> int: ...
    @property
    def max(self) -> int: ...
    @property
    def mean(self) -> int: ...
    @property
    def hotspot(self) -> Tuple[int, int]:
        """(x, y) of the first maximum, 0-based."""
    @property
    def complete(self) -> bool: ...
    @property
    def nonstandard(self) -> bool: ...
    @property
    def metadata(self) -> Metadata:
        """Header fields; a field the header version lacks is None."""
    def __array__(self, dtype: Any = ...) -> np.ndarray: ...

class Recording:
    """A recording opened with zivudurod.open()."""
    @property
    def kind(self) -> str:
        """'frame', 'movie' or 'fusion'."""
    @property
    def path(self) -> Optional[str]: ...
    @property
    def size(self) -> int: ...
    @property
    def header_version(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Frame: ...
    def __iter__(self) -> Iterator[Frame]: ...
    def read(self, index: int, out: Optional[npt.NDArray[np.uint16]] = None) -> npt.NDArray[np.uint16]:
        """One frame's raw values; fills `out` without allocating when given."""
    def read_all(self, start: Optional[int] = 0, stop: Optional[int] = None, step: Optional[int] = 1,
                 threads: int = 0) -> npt.NDArray[np.uint16]:
        """Frames range(start, stop, step) as (n, height, width), decoded on `threads` threads (0: all cores)."""
    def frame_table(self, threads: int = 0) -> Dict[str, np.ndarray]:
        """One row per frame as a dict of equal-length arrays."""
    def metadata(self, index: int) -> Metadata: ...
    def visible(self, index: int) -> bytes:
        """Fusion: the frame's visible picture as JPEG file bytes."""
    def close(self) -> None: ...
    def __enter__(self) -> "Recording": ...
    def __exit__(self, *exc: Any) -> None: ...

def open(source: Source) -> Recording:
    """Opens a recording from a path or a bytes-like object (borrowed, kept alive)."""

def plot_series(series: Mapping[str, Mapping[str, Any]], path: Optional[str] = None) -> Any:
    """Mean with a min-max band per region over frames; returns the matplotlib Figure."""

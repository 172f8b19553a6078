"""Recordings of the zivudurod thermal camera as numpy arrays.

    import zivudurod as zd
    rec = zd.open("walk.krf")        # a path, or bytes / memoryview / numpy buffer
    frame = rec[0]                   # frames count from 0
    frame.values                     # uint16 (height, width), read-only, no copy
    stack = rec.read_all()           # uint16 (frames, height, width), decoded in parallel

Errors are zivudurod.Error or a subclass (FormatError for bytes that are not
a recording or a damaged frame; NotFoundError and PermissionDeniedError are
also FileNotFoundError and PermissionError). Nothing is ever printed.
"""

from . import _zivudurod
from ._zivudurod import (
    ArgumentError,
    ChangedError,
    Error,
    FormatError,
    Frame,
    LimitError,
    NoImageError,
    NotFoundError,
    PermissionDeniedError,
    RangeError,
    ReadError,
    Recording,
    __version__,
    open,
)
from .plot import plot_series

__all__ = [
    "ArgumentError", "ChangedError", "Error", "FormatError", "Frame", "LimitError",
    "NoImageError", "NotFoundError", "PermissionDeniedError", "RangeError", "ReadError",
    "Recording", "__version__", "open", "plot_series",
]

"""Recordings of the zivudurod thermal camera as numpy arrays.

    import zivudurod as zd
    rec = zd.open("walk.krf")        # a path, or bytes / memoryview / numpy buffer
    frame = rec[0]                   # frames count from 0
    frame.values                     # uint16 (height, width), read-only, no copy
    stack = rec.read_all()           # uint16 (frames, height, width), decoded in parallel

Errors are zivudurod.Error or a subclass (FormatError for bytes that are not
a recording or a damaged frame; NotFoundError, PermissionDeniedError and
FolderError are also FileNotFoundError, PermissionError and
IsADirectoryError; ReadError is an OSError). Nothing is ever printed.
"""

from . import _zivudurod
from ._zivudurod import (
    ArgumentError,
    Calibration,
    ChangedError,
    Display,
    Error,
    FolderError,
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
    palettes,
    render,
    roi_stats,
)
from .plot import plot_series

__all__ = [
    "ArgumentError", "Calibration", "ChangedError", "Display", "Error", "FolderError", "FormatError", "Frame",
    "LimitError", "NoImageError", "NotFoundError", "PermissionDeniedError", "RangeError",
    "ReadError", "Recording", "__version__", "open", "palettes", "plot_series", "render",
    "roi_stats",
]


def _frame_render(self, palette: str = "iron", contrast: str = "plateau", alpha=None):
    """The frame in colour: uint8 (height, width, 3), or RGBA (height, width, 4) with alpha.

    Takes the palette and contrast text of zivudurod.render().
    """
    return render(self.values, palette, contrast, alpha)


def _frame_repr_png_(self):
    """PNG bytes of the frame in the iron palette, for Jupyter (needs Pillow or matplotlib)."""
    import io
    rgb = self.render()
    buf = io.BytesIO()
    try:
        from PIL import Image
        Image.fromarray(rgb).save(buf, format="png")
    except ImportError:
        try:
            from matplotlib.image import imsave
        except ImportError:
            return None
        imsave(buf, rgb, format="png")
    return buf.getvalue()


# Methods written in Python, on the compiled class.
Frame.render = _frame_render
Frame._repr_png_ = _frame_repr_png_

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
    "Display", "palettes", "render", "Calibration", "roi_stats",
]


def _missing(name: str, part: str):
    def call(*args, **kwargs):
        raise NotImplementedError(f"zivudurod.{name} needs the library's {part}, which this build does not have")
    call.__name__ = name.rsplit(".", 1)[-1]
    call.__doc__ = f"Not available in this build: needs the library's {part}."
    return call


if hasattr(_zivudurod, "render"):
    from ._zivudurod import Display, palettes, render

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

    Frame.render = _frame_render
    Frame._repr_png_ = _frame_repr_png_
else:
    render = _missing("render", "display pipeline")
    palettes = _missing("palettes", "display pipeline")
    Display = _missing("Display", "display pipeline")

if hasattr(_zivudurod, "Calibration"):
    from ._zivudurod import Calibration, roi_stats
else:
    class Calibration:
        """Raw counts to degrees Celsius; not available in this build (needs the library's measurements)."""
        linear = staticmethod(_missing("Calibration.linear", "measurements"))
        planck = staticmethod(_missing("Calibration.planck", "measurements"))

    roi_stats = _missing("roi_stats", "measurements")
    Recording.roi_series = _missing("Recording.roi_series", "measurements")

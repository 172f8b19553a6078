"""Rendering through the binding: options reach the library, shapes, stacks, damping, errors."""

import numpy as np
import pytest

import zivudurod as zd

if not hasattr(zd._zivudurod, "render"):
    pytest.skip("this build of the library has no display pipeline", allow_module_level=True)


@pytest.fixture(scope="module")
def stack(fixture_dir):
    return zd.open(fixture_dir / "movie.krm").read_all()


def test_every_palette_renders_rgb_and_rgba(stack):
    names = zd.palettes()
    assert {"gray", "fusion", "iron"} <= set(names)
    for name in names:
        rgb = zd.render(stack[0], palette=name, contrast="minmax")
        assert rgb.shape == (128, 160, 3) and rgb.dtype == np.uint8
        rgba = zd.render(stack[0], palette=name, contrast="minmax", alpha=77)
        assert rgba.shape == (128, 160, 4) and (rgba[..., 3] == 77).all()
        np.testing.assert_array_equal(rgba[..., :3], rgb)
    gray = zd.render(stack[0], palette="gray", contrast="minmax")
    assert (gray[..., 0] == gray[..., 1]).all() and gray.min() == 0 and gray.max() == 255


def test_contrast_range_reaches_the_library():
    values = np.array([[100, 200, 300, 400]] * 2, np.uint16)
    gray = zd.render(values, palette="gray", contrast="range:200,300")[0, :, 0]
    assert gray[0] == gray[1] == 0 and gray[2] == gray[3] == 255


def test_stacks_views_and_frames_render_alike(fixture_dir, stack):
    each = np.stack([zd.render(f) for f in stack])
    np.testing.assert_array_equal(zd.render(stack), each)
    wide = np.zeros((128, 320), np.uint16)
    wide[:, ::2] = stack[1]
    np.testing.assert_array_equal(zd.render(wide[:, ::2]), each[1])
    f = zd.open(fixture_dir / "movie.krm")[1]
    np.testing.assert_array_equal(f.render(), each[1])
    np.testing.assert_array_equal(f.render(palette="gray", contrast="minmax", alpha=5)[..., 3], 5)
    assert f._repr_png_()[:8] == b"\x89PNG\r\n\x1a\n"


def test_display_damps_from_frame_to_frame():
    dark = np.full((128, 160), 1000, np.uint16)
    dark[0, 0] = 2000
    bright = dark * 4
    steady = zd.Display(palette="gray", contrast="minmax", damping=0)
    damped = zd.Display(palette="gray", contrast="minmax", damping=0.9)
    for d in (steady, damped):
        d.render(dark)
    assert steady.range == damped.range == (1000, 2000)
    np.testing.assert_array_equal(steady.render(bright), zd.render(bright, "gray", "minmax"))
    damped.render(bright)
    assert steady.range == (4000, 8000) and damped.range != (4000, 8000)
    damped.reset()
    assert damped.range is None
    np.testing.assert_array_equal(damped.render(bright), zd.render(bright, "gray", "minmax"))


@pytest.mark.parametrize("call, error, text", [
    (lambda v: zd.render(v, palette="ironn"), ValueError, "ironn"),
    (lambda v: zd.render(v, contrast="range:9"), ValueError, "range:9"),
    (lambda v: zd.render(v, alpha=256), ValueError, "alpha"),
    (lambda v: zd.render(v.astype(np.float32)), TypeError, "uint16"),
    (lambda v: zd.render(v[0]), ValueError, "dimensional"),
    (lambda v: zd.Display(palette="nope"), ValueError, "nope"),
    (lambda v: zd.Display(contrast="percentile:80,20"), ValueError, "percentile"),
])
def test_malformed_options_raise_naming_them(stack, call, error, text):
    with pytest.raises(error, match=text):
        call(stack[0])

"""Random bytes and random arguments never crash the package and raise only
its documented exceptions."""

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import zivudurod as zd

# Arguments that are wrong on purpose may also raise these.
DOCUMENTED = (zd.Error, IndexError, ValueError, TypeError)


@pytest.fixture(scope="module")
def seeds(fixture_dir):
    return [(fixture_dir / n).read_bytes() for n in ["movie.krm", "fusion.krf", "odd.krm"]]


def mutate(data: bytes, edits, cut):
    b = bytearray(data)
    for pos, value in edits:
        if b:
            b[pos % len(b)] = value
    return bytes(b[: max(0, len(b) - cut)])


def exercise(data, index, start, stop, step, threads):
    try:
        rec = zd.open(data)
    except zd.FormatError:
        return
    n = len(rec)
    calls = [
        lambda: rec[index],
        lambda: rec.read(index),
        lambda: rec.read(index, out=np.empty((128, 160), np.uint16)),
        lambda: rec.read_all(start, stop, step, threads=threads),
        lambda: rec.frame_table(threads=threads),
        lambda: rec.metadata(index),
        lambda: rec.visible(index),
        lambda: [f.values.sum() for f in rec],
    ]
    for call in calls:
        try:
            call()
        except DOCUMENTED:
            pass
    assert len(rec) == n


args = dict(index=st.integers(-10, 10), start=st.none() | st.integers(-10, 10), stop=st.none() | st.integers(-10, 10),
            step=st.none() | st.integers(-3, 3), threads=st.integers(-1, 3))


@settings(max_examples=120, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.binary(max_size=4096), **args)
def test_random_bytes(data, index, start, stop, step, threads):
    exercise(b"VORN" + data if data[:1] == b"\x00" else data, index, start, stop, step, threads)


@settings(max_examples=80, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
@given(which=st.integers(0, 2), edits=st.lists(st.tuples(st.integers(0, 1 << 20), st.integers(0, 255)), max_size=8),
       cut=st.integers(0, 3000), **args)
def test_damaged_recordings(seeds, which, edits, cut, index, start, stop, step, threads):
    exercise(mutate(seeds[which], edits, cut), index, start, stop, step, threads)


@pytest.mark.skipif(not hasattr(zd._zivudurod, "render"), reason="this build of the library has no display pipeline")
@settings(max_examples=100, deadline=None, database=None)
@given(palette=st.text(max_size=12) | st.sampled_from(["iron", "gray", "fusion"]),
       contrast=st.text(max_size=24) | st.from_regex(r"(range|percentile|plateau):-?[0-9.e]{0,6}(,-?[0-9.e]{0,6})?", fullmatch=True),
       alpha=st.none() | st.integers(-2, 300), shape=st.tuples(st.integers(0, 3), st.integers(0, 40), st.integers(0, 40)))
def test_random_render_options(palette, contrast, alpha, shape):
    values = np.random.default_rng(len(contrast)).integers(0, 1 << 14, size=shape, dtype=np.uint16)
    try:
        out = zd.render(values, palette=palette, contrast=contrast, alpha=alpha)
    except ValueError:
        return
    assert out.shape == shape + (3 if alpha is None else 4,)


@settings(max_examples=100, deadline=None, database=None)
@given(region=st.text(max_size=24) | st.from_regex(r"(\w{1,3}=)?(spot|rect|ellipse|poly):-?[0-9.]{0,4}(,-?[0-9.e]{0,4}){0,7}",
                                                  fullmatch=True),
       calibration=st.none() | st.from_regex(r"(linear|planck):-?[0-9.e]{0,5}(,-?[0-9.e]{0,5}){0,5}", fullmatch=True),
       above=st.none() | st.floats(allow_nan=True))
def test_random_measure_options(region, calibration, above):
    values = np.random.default_rng(len(region)).integers(0, 1 << 14, size=(12, 20), dtype=np.uint16)
    try:
        stats = zd.roi_stats(values, region, calibration=calibration, above=above)
    except (ValueError, IndexError) as e:
        assert isinstance(e, zd.Error)
        return
    assert 1 <= stats["count"] <= values.size

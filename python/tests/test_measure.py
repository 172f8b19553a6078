"""Regions, statistics and calibrations through the binding."""

import json

import numpy as np
import pytest

import zivudurod as zd


@pytest.fixture(scope="module")
def movie(fixture_dir):
    return zd.open(fixture_dir / "movie.krm")


def straight_stats(pixels, ys, xs):
    """The statistics computed plainly over the selected pixels (row-major order)."""
    order = np.lexsort((xs, ys))
    ys, xs = ys[order], xs[order]
    v = pixels[ys, xs].astype(np.float64)
    hot, cold = np.argmax(v), np.argmin(v)
    return {"count": len(v), "min": v.min(), "max": v.max(), "mean": v.mean(), "sd": v.std(),
            "median": np.median(v), "hot_x": xs[hot], "hot_y": ys[hot], "cold_x": xs[cold], "cold_y": ys[cold]}


@pytest.mark.parametrize("region, select", [
    ("rect:10,20,30,15", lambda y, x: (10 <= x) & (x < 40) & (20 <= y) & (y < 35)),
    ("spot:5,6,2", lambda y, x: (abs(x - 5) <= 2) & (abs(y - 6) <= 2)),
    ("spot:0,0,3", lambda y, x: (x <= 3) & (y <= 3)),  # clipped at the corner
    ("ellipse:80,64,20.5,10", lambda y, x: ((x - 80) / 20.5) ** 2 + ((y - 64) / 10) ** 2 <= 1),
    ("rect:150,120,40,40", lambda y, x: (x >= 150) & (y >= 120)),  # clipped at two edges
    ("frame", lambda y, x: np.ones_like(x, bool)),
])
def test_roi_stats_equal_a_plain_computation(movie, region, select):
    values = movie[1].values
    y, x = np.mgrid[0:values.shape[0], 0:values.shape[1]]
    ys, xs = np.nonzero(select(y, x))
    want = straight_stats(values, ys, xs)
    got = zd.roi_stats(values, region)
    assert list(got) == ["count", "min", "max", "mean", "sd", "median", "hot_x", "hot_y", "cold_x", "cold_y"]
    for key, w in want.items():
        assert got[key] == pytest.approx(w, rel=1e-12), key


def test_calibrated_and_above_columns(movie):
    values = movie[0].values
    cal = zd.Calibration.linear(0.04, -273.15)
    c = cal.to_celsius(values)
    assert c.dtype == np.float32 and c.shape == values.shape
    np.testing.assert_allclose(c, values * 0.04 - 273.15, rtol=1e-6)
    box = c[10:50, 10:60].astype(np.float64)
    got = zd.roi_stats(values, "rect:10,10,50,40", calibration=cal, above=float(np.median(box)))
    assert got["mean_c"] == pytest.approx(box.mean(), rel=1e-6)
    assert got["max_c"] == pytest.approx(box.max(), rel=1e-6) and got["sd_c"] == pytest.approx(box.std(), rel=1e-4)
    assert got["above_count"] == int((box > np.median(box)).sum())
    assert got == zd.roi_stats(values, "rect:10,10,50,40", calibration="linear:0.04,-273.15", above=float(np.median(box)))


def test_calibrations_from_parameters_text_and_json_file(tmp_path):
    planck = zd.Calibration.planck(14906.2, 1396.5, 1.0, -7261.0, emissivity=0.95, reflected_c=25)
    for t in [0.0, 30.0, 120.0]:
        raw = planck.to_raw(t)
        below, above = planck.to_celsius(np.array([np.floor(raw), np.ceil(raw) + 1], np.uint16))
        assert below <= t < above
    assert zd.Calibration.parse(planck.text).text == planck.text
    path = tmp_path / "cal.json"
    path.write_text(json.dumps({"kind": "linear", "gain": 0.01, "offset": -100}))
    cal = zd.Calibration.parse(str(path))
    assert cal.kind == "linear" and cal.to_celsius(np.array([[20000 // 2]], np.uint16))[0, 0] == pytest.approx(0)
    assert np.isnan(zd.Calibration.planck(1, 1, 1, 0).to_celsius(np.zeros((1, 1), np.uint16))[0, 0])


def test_roi_series_equals_roi_stats_frame_by_frame(movie):
    cal = zd.Calibration.linear(0.04, -273.15)
    series = movie.roi_series(["spot:100,80", "box=rect:40,10,40,40"], calibration=cal, start=1, threads=2)
    assert list(series) == ["spot:100,80", "box"]
    np.testing.assert_array_equal(series["box"]["index"], [1, 2, 3])
    np.testing.assert_array_equal(series["box"]["frame"], [2, 3, 4])
    np.testing.assert_array_equal(series["box"]["timestamp"], [1040, 1080, 1120])
    for name, region in [("spot:100,80", "spot:100,80"), ("box", "rect:40,10,40,40")]:
        for k, i in enumerate([1, 2, 3]):
            want = zd.roi_stats(movie[i].values, region, calibration=cal)
            assert {c: series[name][c][k] for c in want} == pytest.approx(want)


def test_roi_series_leaves_damaged_frames_nan(fixture_dir):
    s = zd.open(fixture_dir / "damaged.krm").roi_series("frame")["frame"]
    assert np.isnan(s["mean"][1]) and not np.isnan(s["mean"][[0, 2]]).any()


@pytest.mark.parametrize("call, error, text", [
    (lambda v, r: zd.roi_stats(v, "rect:1,2"), ValueError, "rect:1,2"),
    (lambda v, r: zd.roi_stats(v, "circle:1,2,3"), ValueError, "circle"),
    (lambda v, r: zd.roi_stats(v, "poly:0,0,5,5"), ValueError, "poly"),
    (lambda v, r: zd.roi_stats(v, "rect:500,500,5,5"), IndexError, "rect:500,500,5,5"),
    (lambda v, r: zd.roi_stats(v, "frame", calibration="linear:0"), ValueError, "linear"),
    (lambda v, r: zd.roi_stats(v, "frame", calibration="/no/such/cal.json"), ValueError, "cal.json"),
    (lambda v, r: zd.roi_stats(v, "frame", calibration=3), TypeError, "calibration"),
    (lambda v, r: zd.roi_stats(v.astype(np.int32), "frame"), TypeError, "uint16"),
    (lambda v, r: zd.Calibration.planck(1, 1, 1, 0, emissivity=0), ValueError, "emissivity"),
    (lambda v, r: zd.Calibration.planck(14906, 0, 1, -7000), ValueError, "B 0 is not above 0"),
    (lambda v, r: zd.Calibration.linear(1e300, 0), ValueError, "one temperature only"),
    (lambda v, r: zd.Calibration.parse("planck:0,1396,1,-7000"), ValueError, "R 0 is not above 0"),
    (lambda v, r: r.roi_series(["a=frame", "a=spot:1,1"]), ValueError, "a"),
])
def test_malformed_measurements_raise_naming_them(movie, call, error, text):
    with pytest.raises(error, match=text) as e:
        call(movie[0].values, movie)
    if error is not TypeError:
        assert isinstance(e.value, zd.Error)

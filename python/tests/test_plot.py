"""Region series plots."""

import numpy as np
import pytest

import zivudurod as zd

pytest.importorskip("matplotlib")


def test_plot_series_draws_each_region_and_saves(fixture_dir, tmp_path):
    rec = zd.open(fixture_dir / "movie.krm")
    series = rec.roi_series(["spot:100,80", "box=rect:10,10,40,30"], calibration="linear:0.04,-273.15")
    fig = zd.plot_series(series, path=tmp_path / "s.png")
    ax = fig.axes[0]
    assert [line.get_label() for line in ax.get_lines()] == ["spot:100,80", "box"]
    np.testing.assert_array_equal(ax.get_lines()[1].get_ydata(), series["box"]["mean_c"])
    assert "°C" in ax.get_ylabel()
    assert (tmp_path / "s.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    raw = zd.plot_series({"frame": {"mean": [1, 2], "min": [0, 1], "max": [2, 3]}})
    assert raw.axes[0].get_ylabel() == "raw value"

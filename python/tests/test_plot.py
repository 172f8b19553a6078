"""Region series plots."""

import numpy as np
import pytest

import zivudurod as zd

pytest.importorskip("matplotlib")


def test_plot_series_draws_each_region_and_saves(tmp_path):
    series = {"spot": {"mean": np.array([1.0, 2, 3]), "min": np.array([0.5, 1, 2]), "max": np.array([2.0, 3, 4])},
              "box": {"mean_c": np.array([20.0, 21, 22]), "min_c": np.zeros(3), "max_c": np.ones(3)}}
    fig = zd.plot_series(series, path=tmp_path / "s.png")
    ax = fig.axes[0]
    assert [line.get_label() for line in ax.get_lines()] == ["spot", "box"]
    np.testing.assert_array_equal(ax.get_lines()[1].get_ydata(), [20, 21, 22])
    assert (tmp_path / "s.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

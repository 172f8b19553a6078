"""Many recordings through Dask, locally and on a cluster of worker processes."""

import numpy as np
import pytest

import zivudurod as zd

dask = pytest.importorskip("dask")
zdask = pytest.importorskip("zivudurod.dask")


@pytest.fixture(scope="module")
def files(fixture_dir, helper, tmp_path_factory):
    d = tmp_path_factory.mktemp("many")
    paths = [d / "a.krm", d / "b.krf", fixture_dir / "movie.krm"]
    helper("movie", paths[0], 7, "160x128")
    helper("movie", paths[1], 5, "160x128", "fusion")
    return paths


def expected_stack(files):
    return np.concatenate([zd.open(p).read_all() for p in files])


def test_read_is_lazy_chunked_and_equals_read_all(files):
    arr = zdask.read(files, chunk_frames=3)
    assert arr.shape == (16, 128, 160) and arr.dtype == np.uint16
    assert arr.chunks[0] == (3, 3, 1, 3, 2, 3, 1)
    np.testing.assert_array_equal(arr.compute(scheduler="threads"), expected_stack(files))
    np.testing.assert_array_equal(arr[5:9].max(axis=(1, 2)).compute(scheduler="sync"),
                                  expected_stack(files)[5:9].max(axis=(1, 2)))


def test_frame_table_has_every_file(files):
    table = zdask.frame_table(files).compute(scheduler="sync")
    assert list(table["path"].unique()) == [str(p) for p in files]
    assert len(table) == 16 and table["max"].notna().all()
    assert table.loc[table["path"] == str(files[1]), "image_size"].notna().all()


def test_files_of_another_size_are_refused(files, fixture_dir):
    with pytest.raises(ValueError, match="single.krm"):
        zdask.read([files[0], fixture_dir / "single.krm"])


@pytest.mark.cluster
def test_on_a_local_cluster_of_two_processes(files):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster, timeout="60s") as client:
        arr = zdask.read(files, chunk_frames=4)
        total = client.compute(arr.astype(np.uint64).sum(axis=(1, 2))).result(timeout=120)
        np.testing.assert_array_equal(total, expected_stack(files).astype(np.uint64).sum(axis=(1, 2)))
        table = client.compute(zdask.frame_table(files)).result(timeout=120)
        assert len(table) == 16
        assert len(client.scheduler_info()["workers"]) == 2

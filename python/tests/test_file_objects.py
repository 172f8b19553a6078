"""Recordings read through Python file objects: open files, io.BytesIO,
fsspec's memory file system, HTTP range requests, and Dask over URLs."""

import concurrent.futures
import http.server
import io
import re
import threading

import numpy as np
import pytest

import zivudurod as zd

NAMES = ["movie.krm", "fusion.krf", "damaged.krm", "odd.krm", "single.krm"]


def same_recording(got, want):
    assert (got.kind, len(got), got.size) == (want.kind, len(want), want.size)
    for k in range(len(want)):
        try:
            expected = want.read(k)
        except zd.Error as e:
            with pytest.raises(type(e)):
                got.read(k)
            continue
        np.testing.assert_array_equal(got.read(k), expected)
        assert got.metadata(k) == want.metadata(k)
    if want.kind == "fusion":
        assert got.visible(0) == want.visible(0)


class ReadOnly:
    """A file object with seek and read but no readinto."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def seek(self, *args):
        return self._f.seek(*args)

    def read(self, n=-1):
        return self._f.read(n)


@pytest.mark.parametrize("name", NAMES)
def test_file_objects_read_as_the_path_does(fixture_dir, name):
    path = fixture_dir / name
    want = zd.open(path)
    data = path.read_bytes()
    with open(path, "rb") as f:
        rec = zd.open(f)
        assert rec.path == str(path)
        same_recording(rec, want)
    same_recording(zd.open(io.BytesIO(data)), want)
    same_recording(zd.open(ReadOnly(data)), want)


def test_many_threads_share_one_file_object(fixture_dir):
    path = fixture_dir / "movie.krm"
    want = zd.open(path).read_all()
    rec = zd.open(io.BytesIO(path.read_bytes()))
    np.testing.assert_array_equal(rec.read_all(threads=4), want)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda k: rec.read(k % len(rec)), range(4 * len(rec))))
    for k, values in enumerate(got):
        np.testing.assert_array_equal(values, want[k % len(rec)])


def test_file_object_errors(fixture_dir):
    with pytest.raises(zd.FormatError, match="no frame found"):
        zd.open(io.BytesIO(b"not a recording" * 300))
    data = (fixture_dir / "movie.krm").read_bytes()
    f = io.BytesIO(data)
    rec = zd.open(f)
    f.close()  # the reads after this fail, and say so
    with pytest.raises(zd.ReadError, match="reading the file object failed.*closed file"):
        rec.read(0)
    with pytest.raises(TypeError, match="binary file object"):
        zd.open(object())


def test_fsspec_memory_file_system(fixture_dir):
    fsspec = pytest.importorskip("fsspec")
    fs = fsspec.filesystem("memory")
    for name in NAMES:
        fs.pipe(f"/zv/{name}", (fixture_dir / name).read_bytes())
    try:
        for name in NAMES:
            with fsspec.open(f"memory://zv/{name}", "rb") as f:
                same_recording(zd.open(f), zd.open(fixture_dir / name))
    finally:
        fs.rm("/zv", recursive=True)


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """Serves the server's files, honouring "Range: bytes=A-B"."""

    def do_HEAD(self):
        self._answer(body=False)

    def do_GET(self):
        self._answer(body=True)

    def _answer(self, body):
        data = self.server.files.get(self.path)
        if data is None:
            self.send_error(404)
            return
        start, end = 0, len(data) - 1
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            end = min(int(m.group(2)) if m.group(2) else end, len(data) - 1)
            if start > end:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        else:
            self.send_response(200)
        self.server.ranges.append(m is not None)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        if body:
            self.wfile.write(data[start:end + 1])

    def log_message(self, *args):
        pass


@pytest.fixture
def http_files(fixture_dir):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RangeHandler)
    server.files = {f"/{n}": (fixture_dir / n).read_bytes() for n in NAMES}
    server.ranges = []
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=10)


def test_over_http_with_range_requests(http_files, fixture_dir):
    fsspec = pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    port = http_files.server_address[1]
    for name in ["movie.krm", "fusion.krf"]:
        with fsspec.open(f"http://127.0.0.1:{port}/{name}", "rb", block_size=4096) as f:
            same_recording(zd.open(f), zd.open(fixture_dir / name))
    # Read piece by piece, not fetched whole.
    assert any(http_files.ranges)


def test_dask_reads_through_urls_on_a_cluster(http_files, fixture_dir):
    fsspec = pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    distributed = pytest.importorskip("distributed")
    zdask = pytest.importorskip("zivudurod.dask")
    fs = fsspec.filesystem("memory")
    fs.pipe("/zvdask/movie.krm", (fixture_dir / "movie.krm").read_bytes())
    port = http_files.server_address[1]
    urls = ["memory://zvdask/movie.krm", f"http://127.0.0.1:{port}/movie.krm"]
    want = zd.open(fixture_dir / "movie.krm").read_all()
    try:
        # Workers as threads of this process, talking in-process (no socket):
        # they see the same memory file system.
        with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                      dashboard_address=None, silence_logs=50) as cluster, \
                distributed.Client(cluster, timeout="60s") as client:
            arr = zdask.read(urls, chunk_frames=2)
            total = client.compute(arr.astype(np.uint64).sum(axis=(1, 2))).result(timeout=120)
            np.testing.assert_array_equal(total, np.concatenate([want, want]).astype(np.uint64).sum(axis=(1, 2)))
            table = client.compute(zdask.frame_table(urls)).result(timeout=120)
            assert list(table["path"].unique()) == urls
    finally:
        fs.rm("/zvdask", recursive=True)

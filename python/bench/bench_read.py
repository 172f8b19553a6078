"""Binding overhead and parallel decoding of the Python package.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_read.py [--build build]

Writes a recording of noisy 640x512 frames with the test helper, then times
  - Recording::decode in C++ (the helper), frames per second;
  - rec.read(i, out=buf) in a Python loop, and its share of the C++ rate;
  - rec.read_all(threads=1) against threads=2.
A benchmark, not a test: the figures depend on the machine and its load.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np


def python_read_rate(rec, seconds):
    out = np.empty(rec.read(0).shape, np.uint16)
    n, done, start = len(rec), 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        for i in range(n):
            rec.read(i, out=out)
        done += n
    return done / (time.perf_counter() - start)


def read_all_seconds(rec, threads, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        rec.read_all(threads=threads)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="CMake build folder with python/zivudurod_pyhelper")
    ap.add_argument("--frames", type=int, default=200)
    ap.add_argument("--size", default="640x512")
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--repeats", type=int, default=5)
    a = ap.parse_args()

    sys.path.insert(0, str(pathlib.Path(a.build) / "python"))
    import zivudurod as zd

    helper = pathlib.Path(a.build) / "python" / "zivudurod_pyhelper"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.krm")
        subprocess.run([helper, "movie", path, str(a.frames), a.size], check=True)
        rec = zd.open(path)
        # Interleaved rounds, best of each: the machine's load changes less
        # between neighbouring rounds than over the whole run.
        cpp = py = 0.0
        one = two = float("inf")
        for _ in range(a.repeats):
            cpp = max(cpp, float(subprocess.run([helper, "decode-rate", path, str(a.seconds / a.repeats)],
                                                check=True, capture_output=True, text=True).stdout))
            py = max(py, python_read_rate(rec, a.seconds / a.repeats))
            one = min(one, read_all_seconds(rec, 1, 1))
            two = min(two, read_all_seconds(rec, 2, 1))
        rec.close()

    print(f"frames {a.frames} x {a.size}, {os.cpu_count()} cores")
    print(f"C++ Recording::decode          {cpp:10.0f} frames/s")
    print(f"Python rec.read(i, out=buf)    {py:10.0f} frames/s   {100 * py / cpp:5.1f} % of C++")
    print(f"read_all threads=1             {a.frames / one:10.0f} frames/s")
    print(f"read_all threads=2             {a.frames / two:10.0f} frames/s   {one / two:5.2f}x threads=1")


if __name__ == "__main__":
    main()

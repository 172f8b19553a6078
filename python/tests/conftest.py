"""Fixtures: recordings written by the project's writer through a small C++
helper, with what the C++ API reads from them (expected.json)."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "install: pip install into a fresh virtual environment")
    config.addinivalue_line("markers", "cluster: runs a local distributed cluster of worker processes")


def pytest_sessionfinish(session, exitstatus):
    # A run that collected nothing is a broken run, not a passing one.
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def helper_path() -> str:
    path = os.environ.get("ZIVUDUROD_TEST_HELPER")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("ZIVUDUROD_TEST_HELPER must name the built zivudurod_pyhelper program (ctest sets it)")
    return path


def run_helper(*args):
    subprocess.run([helper_path(), *map(str, args)], check=True)


@pytest.fixture(scope="session")
def helper():
    return run_helper


@pytest.fixture(scope="session")
def fixture_dir(tmp_path_factory) -> pathlib.Path:
    d = tmp_path_factory.mktemp("recordings")
    run_helper("fixtures", d)
    return d


@pytest.fixture(scope="session")
def expected(fixture_dir):
    """{file name: {"kind", "frames": [...]}} as the C++ API read it."""
    with open(fixture_dir / "expected.json") as f:
        return json.load(f)


def values_of(fixture_dir, frame_expectation, shape=None):
    v = np.fromfile(fixture_dir / frame_expectation["values"], dtype="<u2")
    return v.reshape(frame_expectation["height"], frame_expectation["width"])

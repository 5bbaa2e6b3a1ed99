"""Paths of the programs under test, from the environment that ctest sets, and
helpers that run them with bounded waits."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
FILTERS = os.path.join(HERE, "filters")


def tool(name):
    path = os.environ.get(name.upper())
    if not path or not os.path.exists(path):
        pytest.skip("%s not given (run through ctest)" % name)
    return path


def compiled():
    """Skips a test that needs the compiled part when it was not built."""
    try:
        from lotwave import _lotwave  # noqa: F401
    except ImportError as e:
        pytest.skip("lotwave's compiled part is not built: %s" % e)


def run(args, cwd=None, input=None, timeout=60):
    return subprocess.run(args, cwd=cwd, input=input, capture_output=True, timeout=timeout)


def needs(program):
    if shutil.which(program) is None:
        pytest.skip("%s is not installed" % program)


@pytest.fixture
def lotrun():
    return tool("lotrun")


@pytest.fixture
def filterhost():
    return tool("filterhost")


@pytest.fixture
def python():
    return sys.executable

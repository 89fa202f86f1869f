"""Shared fixtures: the marbex program to compare with, and sample inputs."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Callable

import pytest
from samples import mixed_sample


@pytest.fixture(scope="session")
def program() -> Path:
    """The built marbex program (MARBEX_PROGRAM, which python/test.sh sets)."""
    configured = os.environ.get("MARBEX_PROGRAM")
    if not configured:
        pytest.skip("MARBEX_PROGRAM names no marbex program to compare with")
    path = Path(configured)
    if not os.access(path, os.X_OK):
        pytest.fail(f"MARBEX_PROGRAM={configured} is not an executable program")
    return path


@pytest.fixture(scope="session")
def run_program(program: Path) -> Callable[..., subprocess.CompletedProcess]:
    def run(*args: object) -> subprocess.CompletedProcess:
        return subprocess.run([str(program), *map(str, args)], capture_output=True, timeout=300)

    return run


@pytest.fixture(scope="session")
def sample() -> bytes:
    return mixed_sample()

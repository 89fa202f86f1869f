"""Failures: the exception classes, their codes, and the library's messages,
which must be the program's."""

from __future__ import annotations

import io
import pickle
import subprocess
import sys
import textwrap

import pytest

import marbex
from marbex import _marbex

from samples import BAD_STREAM_CASES, bad_streams


@pytest.mark.parametrize("case", BAD_STREAM_CASES)
def test_bad_streams(tmp_path, run_program, sample, case):
    data, expected, code = bad_streams(marbex.compress(sample, speed=2))[case]
    with pytest.raises(expected) as caught:
        marbex.decompress(data)
    error = caught.value
    assert isinstance(error, marbex.MarbexError)
    assert error.code is code

    # The program fails on the same file with the same message.
    (tmp_path / "in.mbx").write_bytes(data)
    done = run_program("-d", tmp_path / "in.mbx", tmp_path / "out")
    assert done.returncode == 1
    assert str(error) in done.stdout.decode().splitlines()


def test_every_library_code_has_a_class():
    messages = _marbex.error_messages()
    assert set(messages) == {int(code) for code in marbex.ErrorCode}
    assert all(messages.values())


def test_classes_are_catchable_the_usual_ways():
    assert issubclass(marbex.OptionError, ValueError)
    assert issubclass(marbex.MarbexMemoryError, MemoryError)
    assert issubclass(marbex.MarbexIOError, OSError)
    for cls in (marbex.FormatError, marbex.DamagedDataError, marbex.OptionError, marbex.MarbexMemoryError,
                marbex.MarbexIOError):
        assert issubclass(cls, marbex.MarbexError)
    with pytest.raises(marbex.FormatError) as caught:
        marbex.decompress(b"")
    # Raised errors travel, e.g. out of a process pool.
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is marbex.FormatError and str(copy) == str(caught.value)


def test_model_that_does_not_fit_raises_memory_error(tmp_path, program):
    # Under a 400 MB address-space limit the 900 MB model of class 9 cannot be
    # had; the error must arrive as an exception, not end the process.
    limit = 400 << 20
    script = textwrap.dedent(
        f"""
        import resource, marbex
        resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
        try:
            marbex.compress(b"data", memory=9)
        except MemoryError as error:
            assert isinstance(error, marbex.MarbexMemoryError), type(error)
            assert error.code is marbex.ErrorCode.MEMORY
            print(error)
        assert marbex.decompress(marbex.compress(b"data")) == b"data"  # class 0 still fits
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    message = done.stdout.decode().strip()

    def limited():
        import resource

        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    (tmp_path / "in").write_bytes(b"data")
    ran = subprocess.run([str(program), "-m9", tmp_path / "in", tmp_path / "out"], capture_output=True,
                         preexec_fn=limited, timeout=120)
    assert ran.returncode == 1
    assert message in ran.stdout.decode().splitlines()


def read_with_limit(way: str, packed: bytes, limit):
    if way == "decompress":
        return marbex.decompress(packed, memory_limit=limit)
    if way == "decompressor":
        return marbex.MarbexDecompressor(memory_limit=limit).decompress(packed)
    with marbex.open(io.BytesIO(packed), memory_limit=limit) as f:
        return f.read()


@pytest.mark.parametrize("way", ["decompress", "decompressor", "open"])
def test_memory_limit_refuses_a_stream_that_asks_for_more(way):
    # Class 2 asks for about 200 MB; a stream from elsewhere cannot make the
    # reader allocate more than it allows.
    packed = marbex.compress(b"data", memory=2)
    with pytest.raises(marbex.MarbexMemoryError) as caught:
        read_with_limit(way, packed, 100 << 20)
    assert caught.value.code is marbex.ErrorCode.MEMORY_LIMIT
    assert str(caught.value) == _marbex.error_messages()[marbex.ErrorCode.MEMORY_LIMIT]
    assert read_with_limit(way, packed, 300 << 20) == b"data"
    for bad in (0, -1):
        with pytest.raises(ValueError):
            read_with_limit(way, packed, bad)

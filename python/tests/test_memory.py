"""A long loop of calls must not grow the process: every buffer, model and
exception of a call is released."""

from __future__ import annotations

import io
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

import marbex


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Refusing:
    def write(self, data):
        raise OSError(28, "No space left on device")


def test_many_calls_do_not_grow_the_process():
    # Noise does not compress, so a leaked input, output or copy costs 32 KB a
    # call, 10 MB over the measured rounds, and a leaked model more.
    block = random.Random(3).randbytes(32 * 1024)

    def rounds(count: int) -> None:
        for i in range(count):
            data = block + i.to_bytes(4, "little")  # a new object every call
            packed = marbex.compress(bytearray(data))
            assert marbex.decompress(memoryview(packed)) == data
            with pytest.raises(marbex.DamagedDataError):
                marbex.decompress(packed[: len(packed) // 2])
            out = io.BytesIO()
            with marbex.open(out, "wb") as f:
                f.write(data)
            assert out.getvalue() == packed
            with pytest.raises(OSError), marbex.open(Refusing(), "wb") as f:
                f.write(data)

    rounds(40)  # the allocator settles
    before = resident_bytes()
    rounds(300)
    grown = resident_bytes() - before
    assert grown < 6 << 20, f"the process grew by {grown >> 10} KB over 300 rounds"


def object_rounds(directory: Path, count: int) -> None:
    """Compressor and decompressor objects, finished, abandoned midway and
    failed, and file objects: each holds a model and a coding run, which must
    all go with the object."""
    block = random.Random(4).randbytes(32 * 1024)
    path = directory / "round.mbx"
    for i in range(count):
        data = block + i.to_bytes(4, "little")
        compressor = marbex.MarbexCompressor()
        packed = compressor.compress(data) + compressor.flush()
        marbex.MarbexCompressor().compress(data)  # dropped before its end
        decompressor = marbex.MarbexDecompressor()
        assert decompressor.decompress(packed + b"next", 1000)
        assert decompressor.decompress(b"", 1000) and not decompressor.eof
        del decompressor  # dropped with output waiting
        decompressor = marbex.MarbexDecompressor()
        assert decompressor.decompress(packed + b"next") == data
        assert decompressor.unused_data == b"next"
        with pytest.raises(marbex.DamagedDataError):
            broken = marbex.MarbexDecompressor()
            broken.decompress(packed[: len(packed) // 2])
            broken._finish()
        with marbex.open(path, "wb") as f:
            f.write(data)
        with marbex.open(path) as f:
            assert f.read(100) == data[:100]  # closed with the stream unfinished


def test_many_objects_and_files_do_not_grow_the_process(tmp_path):
    # In a process of its own with glibc's mmap threshold fixed: the dynamic
    # one moves large buffers from mmap to the heap after their first free,
    # and the heap then takes hundreds of rounds to settle (some 9 MB).
    # Fixed, what remains is what the calls keep (a few KB).
    environment = dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(128 * 1024))
    done = subprocess.run([sys.executable, __file__, str(tmp_path)], env=environment, capture_output=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr.decode()
    grown = int(done.stdout)
    assert grown < 2 << 20, f"the process grew by {grown >> 10} KB over 200 rounds"


if __name__ == "__main__":
    # The measurement of test_many_objects_and_files_do_not_grow_the_process.
    scratch = Path(sys.argv[1])
    object_rounds(scratch, 30)  # the allocator settles
    before = resident_bytes()
    object_rounds(scratch, 200)
    print(resident_bytes() - before)

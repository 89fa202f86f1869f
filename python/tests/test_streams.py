"""File objects over the odd files Python code hands them: readers that give
a little at a time, writers that take a little, and files that fail."""

from __future__ import annotations

import io
import shutil

import pytest

import marbex


class Trickle(io.RawIOBase):
    """A reader that hands out at most `step` bytes a call, as pipes do."""

    def __init__(self, data: bytes, step: int):
        self.data, self.step, self.pos = data, step, 0

    def readable(self):
        return True

    def read(self, size=-1):
        chunk = self.data[self.pos : self.pos + min(size, self.step)]
        self.pos += len(chunk)
        return chunk


class ShortWriter:
    """A writer that takes at most `step` bytes a call and says so."""

    def __init__(self, step: int):
        self.step, self.out = step, bytearray()

    def write(self, data):
        self.out += data[: self.step]
        return min(len(data), self.step)


class Failing:
    def __init__(self, error: BaseException):
        self.error = error

    def read(self, size=-1):
        raise self.error

    def write(self, data):
        raise self.error


@pytest.mark.parametrize("step", [1, 1000, 1 << 20])
def test_chunked_reads_give_the_same_bytes(sample, step):
    packed = io.BytesIO()
    with marbex.open(packed, "wb", speed=2) as f:
        shutil.copyfileobj(Trickle(sample, step), f)
    assert packed.getvalue() == marbex.compress(sample, speed=2)

    with marbex.open(Trickle(packed.getvalue(), step)) as f:
        assert f.read() == sample


@pytest.mark.parametrize("step", [1, 777])
def test_short_writes_are_completed(sample, step):
    writer = ShortWriter(step)
    with marbex.open(writer, "wb") as f:
        f.write(sample)
    assert bytes(writer.out) == marbex.compress(sample)


def test_a_writer_that_takes_nothing():
    with pytest.raises(BlockingIOError):
        with marbex.open(ShortWriter(0), "wb") as f:
            f.write(b"x")


def test_reader_returning_other_bytes_like_objects(sample):
    class ViewReader(io.BytesIO):
        def read(self, size=-1):
            return memoryview(bytearray(super().read(size)))

    with marbex.open(ViewReader(marbex.compress(sample) + marbex.compress(b"next"))) as f:
        assert f.read() == sample + b"next"


@pytest.mark.parametrize("direction", ["write", "read"])
@pytest.mark.parametrize("error", [OSError(28, "No space left on device"), KeyboardInterrupt(), ValueError("mine")],
                         ids=["OSError", "KeyboardInterrupt", "ValueError"])
def test_file_errors_arrive_as_they_were_raised(sample, direction, error):
    # The caller sees the file's own exception, not a library error.
    with pytest.raises(type(error)) as caught:
        if direction == "write":
            with marbex.open(Failing(error), "wb") as f:
                f.write(sample)
        else:
            with marbex.open(Failing(error)) as f:
                f.read()
    assert caught.value is error

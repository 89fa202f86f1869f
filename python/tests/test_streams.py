"""The stream calls behind python -m marbex: the library pulls through read()
and pushes through write() of Python file objects."""

from __future__ import annotations

import io

import pytest

import marbex
from marbex import _marbex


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

    def read(self, size):
        raise self.error

    def write(self, data):
        raise self.error


@pytest.mark.parametrize("step", [1, 1000, 1 << 20])
def test_chunked_reads_give_the_same_bytes(sample, step):
    packed = io.BytesIO()
    _marbex.compress_stream(Trickle(sample, step), packed, 2)
    assert packed.getvalue() == marbex.compress(sample, speed=2)

    restored = io.BytesIO()
    _marbex.decompress_stream(Trickle(packed.getvalue(), step), restored)
    assert restored.getvalue() == sample


def test_short_writes_are_completed(sample):
    writer = ShortWriter(777)
    _marbex.compress_stream(io.BytesIO(sample), writer, 3)
    assert bytes(writer.out) == marbex.compress(sample)


def test_reader_returning_other_bytes_like_objects(sample):
    class ArrayReader(io.BytesIO):
        def read(self, size=-1):
            return memoryview(bytearray(super().read(size)))

    out = io.BytesIO()
    _marbex.compress_stream(ArrayReader(sample), out)
    assert out.getvalue() == marbex.compress(sample)


@pytest.mark.parametrize("direction", ["compress", "decompress"])
@pytest.mark.parametrize("side", ["source", "target"])
@pytest.mark.parametrize("error", [OSError(28, "No space left on device"), KeyboardInterrupt(), ValueError("mine")],
                         ids=["OSError", "KeyboardInterrupt", "ValueError"])
def test_file_errors_arrive_as_they_were_raised(sample, direction, side, error):
    # Not the library's "file input error.": the caller sees the real cause.
    data = sample if direction == "compress" else marbex.compress(sample)
    source = Failing(error) if side == "source" else io.BytesIO(data)
    target = Failing(error) if side == "target" else io.BytesIO()
    call = _marbex.compress_stream if direction == "compress" else _marbex.decompress_stream
    with pytest.raises(type(error)) as caught:
        call(source, target)
    assert caught.value is error


@pytest.mark.parametrize(
    "reader,error",
    [
        (lambda size: None, BlockingIOError),  # non-blocking file without data
        (lambda size: b"x" * (size + 1), ValueError),
        (lambda size: "text", TypeError),
    ],
    ids=["None", "too many bytes", "str"],
)
def test_misbehaving_readers(reader, error):
    class Reader:
        read = staticmethod(reader)

    with pytest.raises(error):
        _marbex.compress_stream(Reader(), io.BytesIO())


def test_library_errors_keep_their_class():
    with pytest.raises(marbex.FormatError):
        _marbex.decompress_stream(io.BytesIO(b"not compressed"), io.BytesIO())
    with pytest.raises(marbex.OptionError):
        _marbex.compress_stream(io.BytesIO(b""), io.BytesIO(), 7)

"""MarbexCompressor and MarbexDecompressor: fed in pieces of any size they give
the one-call bytes; stream boundaries, needs_input and errors as lzma's."""

from __future__ import annotations

import random

import pytest

import marbex

from samples import text_sample


def pieces(data: bytes, size: object, seed: int = 5):
    """data cut into pieces of `size` bytes, or of random sizes (1 to 5000)."""
    rng = random.Random(seed)
    pos = 0
    while pos < len(data):
        step = rng.randint(1, 5000) if size == "random" else size
        yield data[pos : pos + step]
        pos += step


def compress_in_pieces(data: bytes, size: object, **options) -> bytes:
    compressor = marbex.MarbexCompressor(**options)
    out = [compressor.compress(piece) for piece in pieces(data, size)]
    return b"".join(out) + compressor.flush()


def decompress_in_pieces(packed: bytes, size: object) -> bytes:
    decompressor = marbex.MarbexDecompressor()
    out = [decompressor.decompress(piece) for piece in pieces(packed, size)]
    assert decompressor.eof and decompressor.unused_data == b""
    return b"".join(out)


@pytest.mark.parametrize("speed", range(4))
def test_compressor_gives_the_programs_bytes(tmp_path, run_program, sample, speed):
    (tmp_path / "in").write_bytes(sample)
    assert run_program(f"-s{speed}", "-m1", tmp_path / "in", tmp_path / "in.mbx").returncode == 0
    expected = (tmp_path / "in.mbx").read_bytes()
    assert compress_in_pieces(sample, "random", speed=speed, memory=1) == expected
    assert decompress_in_pieces(expected, "random") == sample


@pytest.mark.parametrize("size", [1, 7, 65536, 1 << 20])
def test_piece_size_never_changes_the_bytes(sample, size):
    data = sample[:12_000] if size == 1 else sample  # a byte a call is slow
    packed = marbex.compress(data, speed=2)
    assert compress_in_pieces(data, size, speed=2) == packed
    assert decompress_in_pieces(packed, size) == data


def test_empty_input_and_empty_pieces():
    compressor = marbex.MarbexCompressor(speed=0)
    packed = compressor.compress(b"") + compressor.compress(b"") + compressor.flush()
    assert packed == marbex.compress(b"", speed=0)
    decompressor = marbex.MarbexDecompressor()
    assert decompressor.decompress(b"") == b""
    assert decompressor.needs_input and not decompressor.eof
    assert decompressor.decompress(packed) == b""
    assert decompressor.eof


def test_output_pulled_in_small_pieces(sample):
    # max_length bounds each call; with the input all given, b'' asks for more
    # until the end, and needs_input stays false while output is waiting.
    packed = marbex.compress(sample, speed=3)
    decompressor = marbex.MarbexDecompressor()
    out = [decompressor.decompress(packed, 1)]
    assert not decompressor.needs_input
    for limit in [0, 1, 2, 100, 4096] * 3:
        got = decompressor.decompress(b"", limit)
        assert len(got) == limit
        out.append(got)
    while not decompressor.eof:
        got = decompressor.decompress(b"", 9999)
        assert 0 < len(got) <= 9999
        out.append(got)
    assert b"".join(out) == sample
    assert not decompressor.needs_input


def test_needs_input_before_the_end(sample):
    packed = marbex.compress(sample)
    decompressor = marbex.MarbexDecompressor()
    restored = decompressor.decompress(packed[:-1])
    assert decompressor.needs_input and not decompressor.eof
    restored += decompressor.decompress(packed[-1:])
    assert decompressor.eof and not decompressor.needs_input
    assert restored == sample


@pytest.mark.parametrize("size", [1, 1000, "whole"])
def test_unused_data_after_a_stream(sample, size):
    first = marbex.compress(sample, speed=1)
    second = marbex.compress(b"the second stream", speed=0)
    data = first + second + b"not a stream"
    decompressor = marbex.MarbexDecompressor()
    out = b""
    for piece in pieces(data, len(data) if size == "whole" else size):
        if decompressor.eof:
            break
        out += decompressor.decompress(piece)
    assert out == sample
    assert decompressor.eof
    # What followed the stream in the piece that ended it; the rest was never given.
    given = min(len(data), (len(first) + size - 1) // size * size) if size != "whole" else len(data)
    assert decompressor.unused_data == data[len(first) : given]

    # Two streams back to back: a new decompressor for the next one.
    rest = data[len(first) :]
    following = marbex.MarbexDecompressor()
    assert following.decompress(rest) == b"the second stream"
    assert following.unused_data == b"not a stream"


def test_unused_data_given_after_the_end():
    packed = marbex.compress(b"abc")
    decompressor = marbex.MarbexDecompressor()
    assert decompressor.decompress(packed) == b"abc"
    assert decompressor.unused_data == b""
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")
    assert decompressor.unused_data == b""


def test_bytes_like_pieces(sample):
    packed = marbex.compress(sample, speed=2)
    compressor = marbex.MarbexCompressor(speed=2)
    out = compressor.compress(bytearray(sample[:1000])) + compressor.compress(memoryview(sample)[1000:])
    assert out + compressor.flush() == packed
    decompressor = marbex.MarbexDecompressor()
    assert decompressor.decompress(memoryview(bytearray(packed))) == sample


def test_compressor_after_flush():
    compressor = marbex.MarbexCompressor()
    compressor.compress(b"data")
    compressor.flush()
    for call in (lambda: compressor.compress(b"x"), compressor.flush):
        with pytest.raises(ValueError, match="flushed"):
            call()


def test_options_are_checked_when_made():
    for options, code in [({"speed": 4}, marbex.ErrorCode.SPEED_MODE), ({"memory": 10}, marbex.ErrorCode.MEMORY_CLASS)]:
        with pytest.raises(marbex.OptionError) as caught:
            marbex.MarbexCompressor(**options)
        assert caught.value.code is code
    with pytest.raises(ValueError):
        marbex.MarbexCompressor(threads=-1)
    with pytest.raises(TypeError):
        marbex.MarbexCompressor(progress=42)


def test_bad_streams(sample):
    packed = marbex.compress(sample, speed=2)
    flipped = bytearray(packed)
    flipped[len(flipped) // 2] ^= 0x55

    with pytest.raises(marbex.FormatError):
        marbex.MarbexDecompressor().decompress(b"plain text, not compressed")
    with pytest.raises(marbex.DamagedDataError):
        marbex.MarbexDecompressor().decompress(bytes(flipped))

    # Cut short: no error until the input is said to be over.
    for cut, error in [(packed[:5], marbex.FormatError), (packed[: len(packed) // 2], marbex.DamagedDataError)]:
        decompressor = marbex.MarbexDecompressor()
        decompressor.decompress(cut)
        assert decompressor.needs_input and not decompressor.eof
        with pytest.raises(error):
            decompressor._finish()

    # A failed decompressor says so instead of going on.
    decompressor = marbex.MarbexDecompressor()
    with pytest.raises(marbex.FormatError):
        decompressor.decompress(b"plain text, not compressed")
    with pytest.raises(ValueError, match="failed"):
        decompressor.decompress(packed)


@pytest.mark.parametrize("value", ["text", None, [1, 2]])
def test_pieces_must_be_bytes_like(value):
    with pytest.raises(TypeError):
        marbex.MarbexCompressor().compress(value)
    with pytest.raises(TypeError):
        marbex.MarbexDecompressor().decompress(value)


# ---- Progress ------------------------------------------------------------

# A few progress calls' worth at speed 2.
PROGRESS_DATA = text_sample(200_000, seed=3)
PROGRESS_PACKED = marbex.compress(PROGRESS_DATA, speed=2)


def coded_with_progress(kind: str, progress):
    """Codes PROGRESS_DATA (or PROGRESS_PACKED) one way, with progress."""
    if kind == "compress":
        return marbex.compress(PROGRESS_DATA, speed=2, progress=progress)
    if kind == "decompress":
        return marbex.decompress(PROGRESS_PACKED, progress=progress)
    if kind == "compressor":
        compressor = marbex.MarbexCompressor(speed=2, progress=progress)
        return b"".join(compressor.compress(piece) for piece in pieces(PROGRESS_DATA, 50_000)) + compressor.flush()
    decompressor = marbex.MarbexDecompressor(progress=progress)
    return b"".join(decompressor.decompress(piece) for piece in pieces(PROGRESS_PACKED, 10_000))


KINDS = ["compress", "decompress", "compressor", "decompressor"]


@pytest.mark.parametrize("kind", KINDS)
def test_progress_reports_the_figures_so_far(kind):
    calls = []
    result = coded_with_progress(kind, lambda done, made: calls.append((done, made)))
    assert result == (PROGRESS_DATA if kind.startswith("decompress") else PROGRESS_PACKED)
    assert len(calls) >= 2
    for (in_a, out_a), (in_b, out_b) in zip(calls, calls[1:]):
        assert in_a <= in_b and out_a <= out_b
    sizes = (len(PROGRESS_DATA), len(PROGRESS_PACKED))
    limit_in, limit_out = sizes if kind.startswith("compress") else sizes[::-1]
    assert all(0 < done <= limit_in and 0 < made <= limit_out for done, made in calls)


class Stop(Exception):
    pass


@pytest.mark.parametrize("kind", KINDS)
def test_an_exception_in_progress_stops_the_run(kind):
    def progress(done, made):
        raise Stop(done)

    with pytest.raises(Stop):
        coded_with_progress(kind, progress)


def test_progress_cannot_call_its_own_object():
    # It would wait for itself; it is refused, and the run stops.
    def progress(done, made):
        compressor.compress(b"more")

    compressor = marbex.MarbexCompressor(speed=2, progress=progress)
    with pytest.raises(RuntimeError, match="own progress callback"):
        compressor.compress(PROGRESS_DATA)
    with pytest.raises(ValueError, match="failed"):
        compressor.flush()

"""One-call compression and decompression: the program's bytes, bytes-like
inputs, options."""

from __future__ import annotations

import array

import pytest

import marbex

# The defaults, every speed mode at the default class, and classes that change
# the header and the pool sizes.
MODES = [None, (0, 0), (1, 0), (2, 0), (3, 0), (0, 2), (2, 5), (3, 9)]


@pytest.mark.parametrize("mode", MODES, ids=lambda mode: "defaults" if mode is None else "-s%d -m%d" % mode)
@pytest.mark.parametrize("kind", ["empty", "mixed"])
def test_bytes_are_the_programs(tmp_path, run_program, sample, kind, mode):
    data = b"" if kind == "empty" else sample
    source, target = tmp_path / "input", tmp_path / "input.mbx"
    source.write_bytes(data)
    switches = [] if mode is None else ["-s%d" % mode[0], "-m%d" % mode[1]]
    done = run_program(*switches, source, target)
    assert done.returncode == 0, done.stdout
    expected = target.read_bytes()

    if mode is None:
        assert marbex.compress(data) == expected
    else:
        speed, memory = mode
        assert marbex.compress(data, speed=speed, memory=memory) == expected
        assert marbex.compress(data, speed, memory) == expected
    assert marbex.decompress(expected) == data


def test_program_decodes_what_python_wrote(tmp_path, run_program, sample):
    packed, restored = tmp_path / "sample.mbx", tmp_path / "sample"
    packed.write_bytes(marbex.compress(sample, speed=1))
    done = run_program("-d", packed, restored)
    assert done.returncode == 0, done.stdout
    assert restored.read_bytes() == sample


# Each is read as its raw bytes, whatever its item size or offset.
BYTES_LIKE = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "memoryview slice": lambda data: memoryview(b"head" + data + b"tail")[4:-4],
    "array of bytes": lambda data: array.array("B", data),
    "array of 4-byte items": lambda data: array.array("I", data),
    "2-d memoryview": lambda data: memoryview(data).cast("B", (1, len(data))),
}


@pytest.mark.parametrize("make", BYTES_LIKE.values(), ids=BYTES_LIKE.keys())
def test_any_bytes_like_object(sample, make):
    data = sample[: len(sample) // 8 * 8]  # whole items for the arrays
    packed = marbex.compress(data, speed=2)
    assert marbex.compress(make(data), speed=2) == packed
    assert marbex.decompress(make(packed)) == data


@pytest.mark.parametrize(
    "value,error",
    [
        ("text", TypeError),
        (None, TypeError),
        ([1, 2, 3], TypeError),
        (memoryview(b"abcdef")[::2], BufferError),  # not contiguous
    ],
    ids=["str", "None", "list", "strided memoryview"],
)
@pytest.mark.parametrize("call", [marbex.compress, marbex.decompress])
def test_what_is_not_bytes_like_is_refused(call, value, error):
    with pytest.raises(error):
        call(value)


def test_a_buffer_is_locked_while_coding(sample):
    # The library reads the exporter's memory without the GIL; a bytearray that
    # another thread resized meanwhile would move it. Exporting forbids that.
    data = bytearray(sample)
    with memoryview(data) as view:
        packed = marbex.compress(view)
        with pytest.raises(BufferError):
            data.extend(b"x")
    assert marbex.decompress(packed) == sample


@pytest.mark.parametrize("threads", [None, 0, 1, 4])
def test_thread_count_never_changes_the_bytes(sample, threads):
    assert marbex.compress(sample, speed=1, threads=threads) == marbex.compress(sample, speed=1, threads=1)


@pytest.mark.parametrize(
    "options,code,switch",
    [
        ({"speed": 4}, marbex.ErrorCode.SPEED_MODE, "-s4"),
        ({"speed": -1}, marbex.ErrorCode.SPEED_MODE, "-s-"),
        ({"memory": 10}, marbex.ErrorCode.MEMORY_CLASS, "-mx"),
        ({"memory": -1}, marbex.ErrorCode.MEMORY_CLASS, "-m-"),
    ],
)
def test_options_out_of_range(tmp_path, run_program, options, code, switch):
    with pytest.raises(marbex.OptionError) as caught:
        marbex.compress(b"data", **options)
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, marbex.MarbexError)
    assert caught.value.code is code
    # The library's message is the program's for the same mistake.
    (tmp_path / "in").write_bytes(b"data")
    done = run_program(switch, tmp_path / "in", tmp_path / "out")
    assert done.returncode == 1
    assert str(caught.value) in done.stdout.decode().splitlines()


@pytest.mark.parametrize("threads", [-1, "two", 1.5])
def test_thread_count_must_be_a_count(threads):
    with pytest.raises((ValueError, TypeError)):
        marbex.compress(b"data", threads=threads)

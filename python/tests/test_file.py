"""marbex.open and MarbexFile against real files and the program, and as the
file object lzma's is: modes, text, seek and tell, the consumers of files."""

from __future__ import annotations

import io
import lzma
import os
import pathlib
import shutil
import tarfile

import pytest

import marbex

from samples import BAD_STREAM_CASES, bad_streams, text_sample

LINES = b"".join(b"line %d: %s\n" % (i, text_sample(40, seed=i)) for i in range(3000))


@pytest.mark.parametrize("speed", range(4))
def test_written_file_is_the_programs(tmp_path, run_program, speed):
    # Written in uneven pieces; the program reads the file back.
    path = tmp_path / "lines.mbx"
    with marbex.open(path, "wb", speed=speed, memory=2) as f:
        for start in range(0, len(LINES), 7777):
            assert f.write(LINES[start : start + 7777]) == len(LINES[start : start + 7777])
        assert f.tell() == len(LINES)
    (tmp_path / "lines").write_bytes(LINES)
    assert run_program(f"-s{speed}", "-m2", tmp_path / "lines", tmp_path / "program.mbx").returncode == 0
    assert path.read_bytes() == (tmp_path / "program.mbx").read_bytes()

    assert run_program("-d", path, tmp_path / "restored").returncode == 0
    assert (tmp_path / "restored").read_bytes() == LINES


def test_reads_the_programs_file(tmp_path, run_program, sample):
    (tmp_path / "in").write_bytes(sample)
    assert run_program("-s0", tmp_path / "in", tmp_path / "in.mbx").returncode == 0
    with marbex.open(tmp_path / "in.mbx") as f:
        assert f.read() == sample


@pytest.mark.parametrize("name", ["str", "bytes", "Path", "file object"])
def test_what_names_the_file(tmp_path, name):
    path = tmp_path / "x.mbx"
    target = {"str": str(path), "bytes": os.fsencode(path), "Path": path}.get(name)
    if target is None:
        raw = open(path, "w+b")
        target = raw
    with marbex.open(target, "wb") as f:
        f.write(b"some data")
    if name == "file object":
        assert not raw.closed  # a file object given stays open
        raw.seek(0)
    with marbex.open(target) as f:
        assert f.read() == b"some data"
    if name == "file object":
        assert not raw.closed
        raw.close()
    assert path.read_bytes() == marbex.compress(b"some data")


def test_modes(tmp_path):
    path = tmp_path / "m.mbx"
    with marbex.open(path, "xb") as f:
        f.write(b"first ")
    with pytest.raises(FileExistsError):
        marbex.open(path, "x")
    with marbex.open(path, "ab", speed=0) as f:  # a second stream
        f.write(b"second")
    assert path.read_bytes() == marbex.compress(b"first ") + marbex.compress(b"second", speed=0)
    with marbex.open(path, "r") as f:
        assert f.read() == b"first second"
    with marbex.MarbexFile(path, "w") as f:
        f.write(b"replaced")
    assert marbex.decompress(path.read_bytes()) == b"replaced"


@pytest.mark.parametrize(
    "mode,options,error",
    [
        ("rw", {}, ValueError),
        ("wbt", {}, ValueError),
        ("z", {}, ValueError),
        ("rb", {"speed": 1}, ValueError),  # a stream's header says how it was made
        ("rb", {"encoding": "utf-8"}, ValueError),
        ("wb", {"newline": "\n"}, ValueError),
        ("wb", {"speed": 4}, marbex.OptionError),
        ("wb", {"memory": 10}, marbex.OptionError),
        ("wb", {"memory_limit": 1 << 30}, ValueError),
    ],
)
def test_refused_modes_and_options(tmp_path, mode, options, error):
    with pytest.raises(error):
        marbex.open(tmp_path / "never", mode, **options)
    assert not (tmp_path / "never").exists()


def test_text_mode(tmp_path):
    path = tmp_path / "t.mbx"
    text = "naïve café\nsecond line\r\nthird\n"
    with marbex.open(path, "wt", encoding="utf-8", newline="") as f:
        f.write(text)
    assert marbex.decompress(path.read_bytes()) == text.encode("utf-8")
    with marbex.open(path, "rt", encoding="utf-8") as f:
        assert f.readlines() == ["naïve café\n", "second line\n", "third\n"]  # universal newlines
    with marbex.open(path, "rt", encoding="ascii", errors="replace", newline="") as f:
        assert f.read().count("\ufffd") == 4


def test_reading_every_way(tmp_path):
    path = tmp_path / "lines.mbx"
    path.write_bytes(marbex.compress(LINES, speed=2))
    with marbex.open(path) as f:
        assert f.readable() and f.seekable() and not f.writable()
        assert f.read(0) == b""
        assert f.peek(1)[:5] == LINES[:5]
        assert f.read(6) == LINES[:6]
        assert f.read1(10) == LINES[6:16]
        buffer = bytearray(100)
        assert f.readinto(buffer) == 100 and buffer == LINES[16:116]
        after = LINES.index(b"\n", 116) + 1
        assert f.readline() == LINES[116:after]
        assert list(f) == LINES[after:].splitlines(keepends=True)
        assert f.read() == b"" and f.read(10) == b""
    assert f.closed


def test_copyfileobj_both_ways(tmp_path, sample):
    path = tmp_path / "c.mbx"
    with marbex.open(path, "wb", speed=1) as f:
        shutil.copyfileobj(io.BytesIO(sample), f, length=1000)
    assert path.read_bytes() == marbex.compress(sample, speed=1)
    out = io.BytesIO()
    with marbex.open(path) as f:
        shutil.copyfileobj(f, out)
    assert out.getvalue() == sample


@pytest.mark.parametrize("write_mode,read_mode", [("w|", "r|"), ("w|", "r:"), ("w:", "r:")])
def test_tarfile_through_a_file_object(tmp_path, write_mode, read_mode):
    members = {"a.txt": LINES[:5000], "b/c.bin": bytes(range(256)) * 40}
    for name, content in members.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(content)
    archive = tmp_path / "archive.tar.mbx"
    with marbex.open(archive, "wb") as f, tarfile.open(fileobj=f, mode=write_mode) as tar:
        for name in members:
            tar.add(tmp_path / name, arcname=name)
    found = {}
    with marbex.open(archive) as f, tarfile.open(fileobj=f, mode=read_mode) as tar:
        for member in tar:
            found[member.name] = tar.extractfile(member).read()
    assert found == members


# Operations applied to both lzma's file object and ours over the same data.
SEEKS = [
    [("read", 10), ("tell",), ("seek", 5), ("read", 5), ("tell",)],
    [("seek", 1000, io.SEEK_SET), ("seek", -300, io.SEEK_CUR), ("read", 20), ("tell",)],
    [("seek", -10, io.SEEK_END), ("read", 100), ("tell",), ("read", 10)],
    [("seek", 0, io.SEEK_END), ("tell",), ("seek", 3), ("read", 4)],
    [("seek", 10**9), ("tell",), ("read", 5), ("seek", -1, io.SEEK_END), ("read",)],  # past the end
    [("read", 70000), ("seek", 100), ("read", 70000), ("tell",)],  # back across buffer and streams
    [("readline",), ("seek", 0, io.SEEK_CUR), ("tell",), ("seek", -5, io.SEEK_CUR), ("readline",)],
]


def apply(f, operations):
    results = []
    for name, *args in operations:
        results.append(getattr(f, name)(*args))
    return results


@pytest.mark.parametrize("operations", SEEKS, ids=range(len(SEEKS)))
def test_seek_and_tell_as_lzma(operations):
    # Two streams, so seeking back crosses from the second into the first.
    halves = (LINES[:50000], LINES[50000:])
    ours = marbex.open(io.BytesIO(b"".join(marbex.compress(half) for half in halves)))
    theirs = lzma.open(io.BytesIO(b"".join(lzma.compress(half) for half in halves)))
    with ours, theirs:
        assert apply(ours, operations) == apply(theirs, operations)


def test_seek_refusals(tmp_path):
    with marbex.open(tmp_path / "w.mbx", "wb") as f:
        f.write(b"abc")
        assert f.tell() == 3 and not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        with pytest.raises(io.UnsupportedOperation):
            f.read()
    with marbex.open(tmp_path / "w.mbx") as f:
        with pytest.raises(ValueError):
            f.seek(0, 3)
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")


def test_unseekable_source():
    class Pipe(io.RawIOBase):
        def __init__(self, data):
            self.data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, buffer):
            return self.data.readinto(buffer)

    with marbex.open(Pipe(marbex.compress(b"from a pipe"))) as f:
        assert not f.seekable()
        assert f.read() == b"from a pipe"
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)


def test_closed_file(tmp_path):
    f = marbex.open(tmp_path / "c.mbx", "wb")
    f.write(b"abc")
    assert os.fstat(f.fileno()).st_ino == (tmp_path / "c.mbx").stat().st_ino
    assert f.name == str(tmp_path / "c.mbx")
    f.close()
    f.close()  # twice is fine
    assert f.closed
    assert marbex.decompress((tmp_path / "c.mbx").read_bytes()) == b"abc"
    for call in (lambda: f.write(b"x"), f.tell, f.fileno, f.readable, lambda: f.name):
        with pytest.raises(ValueError):
            call()


def test_close_without_writing_makes_an_empty_stream(tmp_path):
    with marbex.open(tmp_path / "e.mbx", "wb", speed=0):
        pass
    assert (tmp_path / "e.mbx").read_bytes() == marbex.compress(b"", speed=0)
    with marbex.open(tmp_path / "e.mbx") as f:
        assert f.read() == b""


@pytest.mark.parametrize("case", BAD_STREAM_CASES)
def test_bad_files(tmp_path, run_program, sample, case):
    # Reading fails where the program does, with its message.
    content, error, code = bad_streams(marbex.compress(sample, speed=2))[case]
    (tmp_path / "bad.mbx").write_bytes(content)
    with marbex.open(tmp_path / "bad.mbx") as f:
        with pytest.raises(error) as caught:
            f.read()
    assert caught.value.code is code
    done = run_program("-d", tmp_path / "bad.mbx", tmp_path / "out")
    assert done.returncode == 1
    assert str(caught.value) in done.stdout.decode().splitlines()


def test_errors_of_the_underlying_file_arrive_as_raised():
    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            raise OSError(28, "No space left on device")

    f = marbex.open(Full(), "wb")
    with pytest.raises(OSError) as caught:
        f.write(os.urandom(1 << 20))  # more than the coder holds back
    assert caught.value.errno == 28
    with pytest.raises(OSError):  # the stream's end cannot be written either
        f.close()
    assert f.closed


def test_progress_while_writing_and_reading(tmp_path):
    data = text_sample(200_000, seed=4)
    writing, reading = [], []
    with marbex.open(tmp_path / "p.mbx", "wb", speed=2, progress=lambda *figures: writing.append(figures)) as f:
        f.write(data)
    with marbex.open(tmp_path / "p.mbx", progress=lambda *figures: reading.append(figures)) as f:
        assert f.read() == data
    size = (tmp_path / "p.mbx").stat().st_size
    assert writing and all(done <= len(data) and made <= size for done, made in writing)
    assert reading and all(done <= size and made <= len(data) for done, made in reading)

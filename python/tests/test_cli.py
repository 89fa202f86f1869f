"""python -m marbex: files and standard streams, refusals and failures."""

from __future__ import annotations

import os
import pty
import signal
import subprocess
import sys
import threading

import pytest

import marbex

from samples import text_sample


def cli(*args, input=None, cwd, stdout=subprocess.PIPE) -> subprocess.CompletedProcess:
    # cwd is a scratch directory, never python/, whose marbex has no extension.
    return subprocess.run([sys.executable, "-m", "marbex", *map(str, args)], input=input, stdout=stdout,
                          stderr=subprocess.PIPE, cwd=cwd, timeout=300)


def leftovers(directory) -> list:
    return sorted(p.name for p in directory.iterdir())


@pytest.mark.parametrize(
    "switches,program_switches",
    [([], []), (["-s", "0", "-m", "1"], ["-s0", "-m1"]), (["--speed=2"], ["-s2"])],
    ids=["defaults", "-s 0 -m 1", "--speed=2"],
)
def test_standard_streams_give_the_programs_bytes(tmp_path, run_program, sample, switches, program_switches):
    done = cli(*switches, input=sample, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stderr == b""
    (tmp_path / "in").write_bytes(sample)
    assert run_program(*program_switches, tmp_path / "in", tmp_path / "in.mbx").returncode == 0
    assert done.stdout == (tmp_path / "in.mbx").read_bytes()

    back = cli("-d", input=done.stdout, cwd=tmp_path)
    assert back.returncode == 0, back.stderr
    assert back.stdout == sample


def test_file_to_file_and_back(tmp_path, sample):
    original = tmp_path / "notes.txt"
    original.write_bytes(sample)
    os.chmod(original, 0o640)
    os.utime(original, (1_600_000_000, 1_600_000_000))

    assert cli("-s1", original, cwd=tmp_path).returncode == 0
    packed = tmp_path / "notes.txt.mbx"
    assert packed.read_bytes() == marbex.compress(sample, speed=1)
    assert original.read_bytes() == sample  # the input is kept
    assert (packed.stat().st_mode & 0o777, packed.stat().st_mtime) == (0o640, 1_600_000_000)

    original.unlink()
    assert cli("-d", packed, cwd=tmp_path).returncode == 0
    assert original.read_bytes() == sample
    assert leftovers(tmp_path) == ["notes.txt", "notes.txt.mbx"]


def test_output_choices(tmp_path, sample):
    source = tmp_path / "a"
    source.write_bytes(sample)
    assert cli("-o", tmp_path / "b", source, cwd=tmp_path).returncode == 0
    to_stdout = cli("-c", source, cwd=tmp_path)
    assert to_stdout.returncode == 0
    assert to_stdout.stdout == (tmp_path / "b").read_bytes() == marbex.compress(sample)

    restored = cli("-d", "-o", "-", tmp_path / "b", cwd=tmp_path)
    assert restored.stdout == sample
    from_stdin = cli("-d", "-o", tmp_path / "c", input=to_stdout.stdout, cwd=tmp_path)
    assert from_stdin.returncode == 0
    assert (tmp_path / "c").read_bytes() == sample
    assert leftovers(tmp_path) == ["a", "b", "c"]


def test_refusals_leave_everything_as_it_was(tmp_path):
    (tmp_path / "a").write_bytes(b"input")
    (tmp_path / "a.mbx").write_bytes(b"precious")
    (tmp_path / "plain").write_bytes(marbex.compress(b"x"))

    cases = [
        (["a"], "already exists"),
        (["-d", "plain"], "no .mbx suffix"),
        (["-o", "a", "a"], "already exists"),
        (["-f", "-o", "a", "a"], "is the input file"),
    ]
    for args, message in cases:
        done = cli(*args, cwd=tmp_path)
        assert done.returncode == 2, args
        assert message in done.stderr.decode(), args
    assert (tmp_path / "a").read_bytes() == b"input"
    assert (tmp_path / "a.mbx").read_bytes() == b"precious"
    assert leftovers(tmp_path) == ["a", "a.mbx", "plain"]

    assert cli("-f", "a", cwd=tmp_path).returncode == 0
    assert (tmp_path / "a.mbx").read_bytes() == marbex.compress(b"input")


@pytest.mark.parametrize(
    "content,message",
    [
        (b"not compressed", "marbex: Unknown Input File Format."),
        ("cut", "marbex: Decoded file seems to be damaged!"),
        ("junk after", "marbex: Unknown data after the compressed stream."),
    ],
    ids=["format", "damaged", "trailing data"],
)
def test_failures_leave_no_output(tmp_path, sample, content, message):
    if content == "cut":
        content = marbex.compress(sample)[:1000]
    elif content == "junk after":
        content = marbex.compress(sample) + b"junk"
    (tmp_path / "x.mbx").write_bytes(content)
    done = cli("-d", "x.mbx", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.decode().strip() == message
    assert leftovers(tmp_path) == ["x.mbx"]


def test_streams_back_to_back_decode_in_order(tmp_path, run_program):
    # As the program does: the streams of a file that was appended to.
    packed = marbex.compress(b"first ", speed=0) + marbex.compress(b"second")
    done = cli("-d", input=packed, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"first second"
    (tmp_path / "two.mbx").write_bytes(packed)
    assert run_program("-d", tmp_path / "two.mbx", tmp_path / "two").returncode == 0
    assert (tmp_path / "two").read_bytes() == done.stdout


def test_missing_input(tmp_path):
    done = cli("missing", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.decode().strip() == "marbex: missing: No such file or directory"
    assert leftovers(tmp_path) == []


def test_compressed_data_is_not_written_to_a_terminal(tmp_path):
    leader, follower = pty.openpty()
    try:
        done = cli(input=b"data", cwd=tmp_path, stdout=follower)
        assert done.returncode == 2
        assert "terminal" in done.stderr.decode()
        os.set_blocking(leader, False)
        with pytest.raises(BlockingIOError):  # nothing reached it
            os.read(leader, 100)
    finally:
        os.close(leader)
        os.close(follower)


def test_closed_pipe_ends_quietly(tmp_path):
    # More output than a pipe holds, and a reader that leaves after one byte.
    (tmp_path / "big.mbx").write_bytes(marbex.compress(text_sample(1 << 20)))
    child = subprocess.Popen([sys.executable, "-m", "marbex", "-d", "-c", "big.mbx"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=tmp_path)
    with child:
        assert len(child.stdout.read(1)) == 1
        child.stdout.close()
        assert child.wait(timeout=300) == 1
        assert child.stderr.read() == b""
    assert leftovers(tmp_path) == ["big.mbx"]


def test_interrupt_ends_a_run_cleanly(tmp_path):
    # Ctrl-C while the compressor codes, or waits for input that goes on.
    child = subprocess.Popen([sys.executable, "-m", "marbex", "-c"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=tmp_path)

    def feed():
        try:
            child.stdin.write(os.urandom(1 << 20))
            child.stdin.flush()
        except BrokenPipeError:  # it ended first
            pass

    feeder = threading.Thread(target=feed)
    with child:
        feeder.start()
        first = child.stdout.read(1)
        assert len(first) == 1  # it is coding
        child.send_signal(signal.SIGINT)
        out = first + child.stdout.read()
        assert child.wait(timeout=300) == 130
        feeder.join(timeout=300)
        assert child.stderr.read() == b""
        # What came out is a stream cut off, never one that looks whole.
        with pytest.raises(marbex.DamagedDataError):
            marbex.decompress(out)
        try:
            child.stdin.close()
        except BrokenPipeError:
            pass

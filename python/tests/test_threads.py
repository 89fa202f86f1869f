"""Several Python threads coding at once: each call owns its model, and the
GIL is released while it codes."""

from __future__ import annotations

import itertools
import threading

import pytest

import marbex

from samples import text_sample

THREADS = 4


def run_in_threads(work, jobs):
    """Runs work(job) for every job on THREADS threads that start together."""
    results = [None] * len(jobs)
    errors = []
    start = threading.Barrier(THREADS)

    def worker(first):
        try:
            start.wait(timeout=60)
            for i in range(first, len(jobs), THREADS):
                results[i] = work(jobs[i])
        except BaseException as error:  # reported by the test's thread
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=600)
    assert not any(thread.is_alive() for thread in threads)
    assert not errors, errors
    return results


# Different sizes, texts and speed modes, two rounds per thread.
JOBS = [(text_sample(12_000 + 5_000 * i, seed=i), i % 4) for i in range(2 * THREADS)]


def test_threads_compressing_at_once_get_their_own_bytes():
    expected = [marbex.compress(data, speed=speed) for data, speed in JOBS]

    def work(job):
        data, speed = job
        packed = marbex.compress(data, speed=speed)
        return packed, marbex.decompress(packed)

    for (packed, restored), want, (data, _) in zip(run_in_threads(work, JOBS), expected, JOBS):
        assert packed == want
        assert restored == data


def test_threads_with_compressor_objects_and_files(tmp_path):
    # Each thread its own objects; the file objects write real files.
    expected = [marbex.compress(data, speed=speed) for data, speed in JOBS]

    def work(job):
        data, speed = job
        compressor = marbex.MarbexCompressor(speed=speed)
        packed = b"".join(compressor.compress(data[i : i + 3000]) for i in range(0, len(data), 3000))
        packed += compressor.flush()
        path = tmp_path / f"{len(data)}.mbx"
        with marbex.open(path, "wb", speed=speed) as f:
            f.write(data)
        decompressor = marbex.MarbexDecompressor()
        restored = b"".join(decompressor.decompress(packed[i : i + 500]) for i in range(0, len(packed), 500))
        with marbex.open(path) as f:
            assert f.read() == data
        return packed, path.read_bytes(), restored

    for (packed, written, restored), want, (data, _) in zip(run_in_threads(work, JOBS), expected, JOBS):
        assert packed == written == want
        assert restored == data


def test_one_object_shared_by_threads_codes_in_turns():
    # Calls on one compressor are serialised; the pieces of each thread are
    # whole, so the stream decodes to some interleaving of them.
    compressor = marbex.MarbexCompressor()
    pieces = [text_sample(50_000, seed=n) for n in range(THREADS)]
    out = run_in_threads(lambda n: compressor.compress(pieces[n]), list(range(THREADS)))
    end = compressor.flush()
    # The threads' outputs are in job order, not in the order of the calls:
    # one order of them is the stream.
    for order in itertools.permutations(range(THREADS)):
        try:
            restored = marbex.decompress(b"".join(out[n] for n in order) + end)
        except marbex.MarbexError:
            continue
        if restored == b"".join(pieces[n] for n in order):
            break
    else:
        pytest.fail("no order of the calls' outputs decodes to whole pieces")


def test_coding_lets_other_threads_run():
    # The GIL is released while the library codes: a Python thread counting
    # meanwhile gets on. Were it held, the count could not move during the
    # call.
    data = text_sample(300_000, seed=9)
    count = [0]
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        moved = []
        for call in (
            lambda: marbex.compress(data, speed=1),
            lambda: marbex.MarbexCompressor(speed=1).compress(data),
        ):
            before = count[0]
            call()
            moved.append(count[0] - before)
    finally:
        stop.set()
        thread.join(timeout=60)
    assert all(n > 0 for n in moved), moved


def test_compressions_overlap():
    # Each run's progress callback waits for the other run to report: both
    # must be inside the library at the same time, which a lock around its
    # calls would prevent.
    data = text_sample(300_000, seed=10)
    started = [threading.Event(), threading.Event()]

    def work(n):
        def progress(done, made):
            started[n].set()
            assert started[1 - n].wait(timeout=120), "the other run never started coding"

        return marbex.compress(data, speed=2, progress=progress)

    results = [None, None]
    errors = []

    def run(n):
        try:
            results[n] = work(n)
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=run, args=(n,)) for n in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
    assert not errors, errors
    assert results[0] == results[1] == marbex.compress(data, speed=2)

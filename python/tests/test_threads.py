"""Several Python threads coding at once: each call owns its model, and the
GIL is released while it codes."""

from __future__ import annotations

import io
import threading

import marbex
from marbex import _marbex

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


def test_threads_streaming_at_once():
    # The file callbacks take the GIL back in the middle of each call.
    expected = [marbex.compress(data, speed=speed) for data, speed in JOBS]

    def work(job):
        data, speed = job
        packed = io.BytesIO()
        _marbex.compress_stream(io.BytesIO(data), packed, speed)
        restored = io.BytesIO()
        _marbex.decompress_stream(io.BytesIO(packed.getvalue()), restored)
        return packed.getvalue(), restored.getvalue()

    for (packed, restored), want, (data, _) in zip(run_in_threads(work, JOBS), expected, JOBS):
        assert packed == want
        assert restored == data

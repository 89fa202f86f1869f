"""Deterministic inputs for the tests."""

from __future__ import annotations

import random
from typing import List


def text_sample(size: int, seed: int = 1) -> bytes:
    """Word-like text with repeats, the kind of input the models learn from."""
    rng = random.Random(seed)
    words = ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9))) for _ in range(300)]
    out: List[str] = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + ".\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def mixed_sample() -> bytes:
    """Text, a small PGM image the media detection finds, and noise."""
    rng = random.Random(7)
    width, height = 64, 48
    pixels = bytes((x * 3 + y * 2 + rng.randint(0, 3)) & 0xFF for y in range(height) for x in range(width))
    image = b"P5\n%d %d\n255\n" % (width, height) + pixels
    noise = bytes(rng.getrandbits(8) for _ in range(4096))
    return text_sample(24_000) + image + noise + text_sample(8_000, seed=2)


def bad_streams(packed: bytes) -> dict:
    """Inputs that do not decompress, made from a stream `packed` of at least a
    few hundred bytes: case -> (data, exception class, error code)."""
    import marbex

    flipped = bytearray(packed)
    flipped[len(flipped) // 2] ^= 0x55
    code = marbex.ErrorCode
    return {
        "empty": (b"", marbex.FormatError, code.FORMAT),
        "not a stream": (b"plain text, not compressed", marbex.FormatError, code.FORMAT),
        "bad signature": (b"\x01\x41\x11" + packed[3:], marbex.FormatError, code.FORMAT),
        "header alone": (packed[:9], marbex.DamagedDataError, code.DAMAGED),
        "cut short": (packed[: len(packed) // 3], marbex.DamagedDataError, code.DAMAGED),
        "byte flipped": (bytes(flipped), marbex.DamagedDataError, code.DAMAGED),
        "junk after a stream": (packed + b"plain text, not compressed", marbex.FormatError, code.TRAILING_DATA),
        "two bytes after a stream": (packed + b"xy", marbex.FormatError, code.TRAILING_DATA),
        "second stream cut short": (packed + packed[: len(packed) // 3], marbex.DamagedDataError, code.DAMAGED),
    }


BAD_STREAM_CASES = list(bad_streams(b"\0" * 100))

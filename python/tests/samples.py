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

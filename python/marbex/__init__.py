"""Compression with Dynamic Markov Coding and context mixing.

The interface follows the standard library's lzma and bz2 modules::

    import marbex
    packed = marbex.compress(data, speed=3)
    assert marbex.decompress(packed) == data

The compressed bytes are those the ``marbex`` program writes for the same
input, speed mode and memory class, and either side decompresses the other's.
Each call allocates its own model and releases the GIL while it codes, so
separate threads compress at the same time. ``python -m marbex`` is a small
command-line front end.
"""

from ._errors import (
    DamagedDataError,
    ErrorCode,
    FormatError,
    MarbexError,
    MarbexIOError,
    MarbexMemoryError,
    OptionError,
)
from ._marbex import __version__, compress, decompress

# Tracebacks and reprs name the classes where users find them.
for _name in ("DamagedDataError", "ErrorCode", "FormatError", "MarbexError", "MarbexIOError",
              "MarbexMemoryError", "OptionError"):
    globals()[_name].__module__ = __name__
del _name

__all__ = [
    "DamagedDataError",
    "ErrorCode",
    "FormatError",
    "MarbexError",
    "MarbexIOError",
    "MarbexMemoryError",
    "OptionError",
    "__version__",
    "compress",
    "decompress",
]

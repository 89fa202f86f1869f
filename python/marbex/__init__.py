"""Compression with Dynamic Markov Coding and context mixing.

The interface follows the standard library's lzma and bz2 modules::

    import marbex
    packed = marbex.compress(data, speed=3)
    assert marbex.decompress(packed) == data

    with marbex.open("notes.txt.mbx", "wt", encoding="utf-8") as f:
        f.write("some text")

- compress() and decompress() code a whole bytes-like object at once;
- MarbexCompressor and MarbexDecompressor code one stream fed in pieces;
- open() and MarbexFile read and write compressed files as file objects.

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
from ._file import MarbexFile, open
from ._marbex import MarbexCompressor, MarbexDecompressor, __version__, compress, decompress

# Tracebacks and reprs name the classes where users find them.
for _name in ("DamagedDataError", "ErrorCode", "FormatError", "MarbexCompressor", "MarbexDecompressor",
              "MarbexError", "MarbexFile", "MarbexIOError", "MarbexMemoryError", "OptionError", "open"):
    globals()[_name].__module__ = __name__
del _name

__all__ = [
    "DamagedDataError",
    "ErrorCode",
    "FormatError",
    "MarbexCompressor",
    "MarbexDecompressor",
    "MarbexError",
    "MarbexFile",
    "MarbexIOError",
    "MarbexMemoryError",
    "OptionError",
    "__version__",
    "compress",
    "decompress",
    "open",
]

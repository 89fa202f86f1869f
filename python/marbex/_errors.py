"""The exceptions of the marbex package and the library's error codes."""

from __future__ import annotations

import enum
from typing import Optional


class ErrorCode(enum.IntEnum):
    """The library's error codes; the values of its C interface's MARBEX_ERROR_*."""

    SPEED_MODE = 1
    MEMORY_CLASS = 2
    INPUT_FILE = 3
    OUTPUT_FILE = 4
    DECODER_FILES = 5  # no longer raised: files that fail are INPUT_FILE and OUTPUT_FILE
    FORMAT = 6
    MEMORY = 7
    DAMAGED = 8
    ARGUMENT = 9
    OTHER = 10
    TRAILING_DATA = 11
    CANCELLED = 12
    MEMORY_LIMIT = 13
    OUTPUT_LIMIT = 14


class MarbexError(Exception):
    """Raised for every failure the library reports, with its message.

    ``code`` is the library's ErrorCode; the subclasses group the codes.
    """

    code: Optional[ErrorCode] = None


class OptionError(MarbexError, ValueError):
    """A speed mode outside 0..3, a memory class outside 0..9, or another
    invalid argument (code ARGUMENT)."""


class FormatError(MarbexError):
    """The data is not a compressed stream (a missing or invalid header), or
    bytes after a stream are not another one (code TRAILING_DATA)."""


class DamagedDataError(MarbexError):
    """The compressed stream is cut short or damaged."""


class MarbexMemoryError(MarbexError, MemoryError):
    """The model (64 to 900 MB, chosen by the memory class) cannot be allocated
    or does not fit the process's memory limits."""


class MarbexIOError(MarbexError, OSError):
    """The library could not read its input or write its output.

    ``errno`` is set when a system call failed and the library knows why.
    """

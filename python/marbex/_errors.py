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
    DECODER_FILES = 5
    FORMAT = 6
    MEMORY = 7
    DAMAGED = 8


class MarbexError(Exception):
    """Raised for every failure the library reports, with its message.

    ``code`` is the library's ErrorCode; the subclasses group the codes.
    """

    code: Optional[ErrorCode] = None


class OptionError(MarbexError, ValueError):
    """A speed mode outside 0..3 or a memory class outside 0..9."""


class FormatError(MarbexError):
    """The data is not a compressed stream (a missing or invalid header)."""


class DamagedDataError(MarbexError):
    """The compressed stream is cut short or damaged."""


class MarbexMemoryError(MarbexError, MemoryError):
    """The model (64 to 900 MB, chosen by the memory class) cannot be allocated."""


class MarbexIOError(MarbexError, OSError):
    """The library could not read its input or write its output.

    ``errno`` is set when a system call failed and the library knows why.
    """

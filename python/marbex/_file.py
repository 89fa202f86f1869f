"""MarbexFile and open(): compressed files as file objects, like lzma's."""

from __future__ import annotations

import builtins
import io
import os
from typing import IO, TYPE_CHECKING, Any, Callable, Optional, Union, overload

if TYPE_CHECKING:
    from typing import Literal

from ._errors import ErrorCode, FormatError
from ._marbex import MarbexCompressor, MarbexDecompressor, error_messages

# Compressed bytes read from the underlying file at a time.
READ_SIZE = 64 * 1024

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2

Progress = Optional[Callable[[int, int], Any]]
# A path, or a binary file object to read from or write to.
FileName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


def _trailing_data_error() -> FormatError:
    """The library's error for bytes after a stream that start no stream."""
    error = FormatError(error_messages()[ErrorCode.TRAILING_DATA])
    error.code = ErrorCode.TRAILING_DATA
    return error


class _StreamReader(io.RawIOBase):
    """The decompressed bytes of a file of streams that follow one another,
    read through a new MarbexDecompressor for each; seeks by decompressing
    again from the start when going back."""

    def __init__(self, fp: Any, memory_limit: Optional[int], progress: Progress) -> None:
        self._fp = fp
        self._memory_limit = memory_limit
        self._progress = progress
        self._eof = False
        self._pos = 0
        self._size = -1  # known once the end has been reached
        self._streams = 0  # the streams before the current one
        self._decompressor = self._new_decompressor()

    def _new_decompressor(self) -> MarbexDecompressor:
        return MarbexDecompressor(memory_limit=self._memory_limit, progress=self._progress)

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def close(self) -> None:
        self._decompressor = None  # its model goes now
        super().close()

    def readinto(self, buffer: Any) -> int:
        with memoryview(buffer) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size: int = -1) -> bytes:
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        data = b""
        while not data:
            decompressor = self._decompressor
            if decompressor.eof:
                # A stream ended; another may follow, in what it did not use
                # or in the rest of the file.
                raw = decompressor.unused_data or self._fp.read(READ_SIZE)
                if not raw:
                    break
                decompressor = self._decompressor = self._new_decompressor()
                self._streams += 1
            elif decompressor.needs_input:
                raw = self._fp.read(READ_SIZE)
                if not raw:
                    # The file ends inside a stream: the library's verdict,
                    # DamagedDataError for a stream cut short, FormatError
                    # for a header cut short.
                    data = self._checked(decompressor._finish)
                    continue
            else:
                raw = b""
            data = self._checked(decompressor.decompress, raw, size)
        if not data:
            self._eof = True
            self._size = self._pos
            return b""
        self._pos += len(data)
        return data

    def _checked(self, call: Callable[..., bytes], *args: Any) -> bytes:
        # After the first stream, bytes that are no stream's header are what
        # the library calls trailing data, as the program reports them.
        try:
            return call(*args)
        except FormatError as error:
            if self._streams > 0 and error.code == ErrorCode.FORMAT:
                raise _trailing_data_error() from None
            raise

    def readall(self) -> bytes:
        chunks = []
        while True:
            data = self.read(io.DEFAULT_BUFFER_SIZE * 8)
            if not data:
                break
            chunks.append(data)
        return b"".join(chunks)

    def _rewind(self) -> None:
        self._fp.seek(0)
        self._eof = False
        self._pos = 0
        self._streams = 0
        self._decompressor = self._new_decompressor()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if offset < self._pos:
            self._rewind()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self) -> int:
        return self._pos


class MarbexFile(io.BufferedIOBase):
    """A file object for a Marbex-compressed file, like lzma.LZMAFile.

    filename is a path (str, bytes or os.PathLike) or a binary file object
    to read from or write to. mode is "r" (the default), "w", "x" or "a",
    "b" allowed after it; "a" adds a new stream at the end of the file.
    Reading decompresses streams that follow one another as one; it may be
    done in any pieces, with iteration, readline, readinto and peek, and
    seek() goes back by decompressing again from the start (as lzma does, so
    going back is slow). Writing compresses with speed, memory and threads as
    compress() does, and close() ends the stream; the bytes are those
    compress() returns for all the data written. memory_limit (reading)
    refuses streams whose model needs more bytes, as decompress() does.

    progress, a callable progress(bytes_in, bytes_out), is called each time
    another 64 KiB of uncompressed data has been coded, with the library's
    figures for the stream being coded (they start again with each stream).
    """

    def __init__(
        self,
        filename: FileName,
        mode: str = "r",
        *,
        speed: Optional[int] = None,
        memory: Optional[int] = None,
        threads: Optional[int] = None,
        memory_limit: Optional[int] = None,
        progress: Progress = None,
    ) -> None:
        self._fp: Any = None
        self._close_fp = False
        self._mode = _MODE_CLOSED
        if mode in ("r", "rb"):
            if speed is not None or memory is not None or threads is not None:
                raise ValueError("speed, memory and threads are for writing; a stream's header tells how to read it")
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "a", "ab", "x", "xb"):
            if memory_limit is not None:
                raise ValueError("memory_limit is for reading; speed and memory choose the model when writing")
            mode_code = _MODE_WRITE
            self._compressor = MarbexCompressor(
                3 if speed is None else speed, 0 if memory is None else memory, threads, progress=progress
            )
            self._pos = 0
        else:
            raise ValueError(f"invalid mode: {mode!r}")

        if isinstance(filename, (str, bytes, os.PathLike)):
            if "b" not in mode:
                mode += "b"
            self._fp = builtins.open(filename, mode)
            self._close_fp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, os.PathLike or file object")
        self._mode = mode_code

        if self._mode == _MODE_READ:
            self._buffer = io.BufferedReader(_StreamReader(self._fp, memory_limit, progress))

    def close(self) -> None:
        """End the stream when writing (its last bytes are written then),
        and close the underlying file if it was opened here."""
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            elif self._mode == _MODE_WRITE:
                compressor, self._compressor = self._compressor, None
                self._write_all(compressor.flush())
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._close_fp = False
                self._mode = _MODE_CLOSED

    @property
    def closed(self) -> bool:
        return self._mode == _MODE_CLOSED

    @property
    def name(self) -> Any:
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self) -> str:
        return "wb" if self._mode == _MODE_WRITE else "rb"

    def fileno(self) -> int:
        """The file descriptor of the underlying file."""
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self) -> bool:
        return self.readable() and self._buffer.seekable()

    def readable(self) -> bool:
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self) -> bool:
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def peek(self, size: int = -1) -> bytes:
        """Buffered bytes ahead of the position, without moving it; at least
        one unless at the end."""
        self._check_can_read()
        return self._buffer.peek(size)

    def read(self, size: Optional[int] = -1) -> bytes:
        """Read up to size decompressed bytes, all up to the end when size is
        negative or None."""
        self._check_can_read()
        return self._buffer.read(-1 if size is None else size)

    def read1(self, size: int = -1) -> bytes:
        """Read up to size bytes with at most one read of the underlying
        file."""
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, buffer: Any) -> int:
        self._check_can_read()
        return self._buffer.readinto(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_can_read()
        return self._buffer.readline(-1 if size is None else size)

    def write(self, data: Any) -> int:
        """Compress a bytes-like object into the file; returns its length
        in bytes."""
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._write_all(self._compressor.compress(data))
        self._pos += length
        return length

    def _write_all(self, data: bytes) -> None:
        # A raw file (a pipe, a socket) may take fewer bytes than given.
        while data:
            written = self._fp.write(data)
            if written is None or written == len(data):  # None: a file object that does not count
                return
            if not 0 < written < len(data):
                raise BlockingIOError(0, "the output file took no bytes or more than it was given")
            data = data[written:]

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Move to a decompressed offset (reading only); going back
        decompresses again from the start."""
        self._check_can_seek()
        return self._buffer.seek(offset, whence)

    def tell(self) -> int:
        """The position in the decompressed data."""
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos

    def _check_not_closed(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self) -> None:
        if not self.readable():
            raise io.UnsupportedOperation("file not open for reading")

    def _check_can_write(self) -> None:
        if not self.writable():
            raise io.UnsupportedOperation("file not open for writing")

    def _check_can_seek(self) -> None:
        if not self.readable():
            raise io.UnsupportedOperation("seeking is only supported on files open for reading")
        if not self.seekable():
            raise io.UnsupportedOperation("the underlying file object does not support seeking")


@overload
def open(
    filename: FileName,
    mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = "rb",
    *,
    speed: Optional[int] = None,
    memory: Optional[int] = None,
    threads: Optional[int] = None,
    memory_limit: Optional[int] = None,
    progress: Progress = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> MarbexFile: ...


@overload
def open(
    filename: FileName,
    mode: Literal["rt", "wt", "xt", "at"],
    *,
    speed: Optional[int] = None,
    memory: Optional[int] = None,
    threads: Optional[int] = None,
    memory_limit: Optional[int] = None,
    progress: Progress = None,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
) -> io.TextIOWrapper: ...


def open(
    filename: FileName,
    mode: str = "rb",
    *,
    speed: Optional[int] = None,
    memory: Optional[int] = None,
    threads: Optional[int] = None,
    memory_limit: Optional[int] = None,
    progress: Progress = None,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
) -> Union[MarbexFile, io.TextIOWrapper]:
    """Open a Marbex-compressed file in binary or text mode, as lzma.open.

    mode is "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for a MarbexFile,
    or "rt", "wt", "xt" or "at" for an io.TextIOWrapper over one with the
    given encoding, errors and newline handling. The other arguments are
    MarbexFile's.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")

    binary = MarbexFile(
        filename,
        mode.replace("t", ""),
        speed=speed,
        memory=memory,
        threads=threads,
        memory_limit=memory_limit,
        progress=progress,
    )
    if "t" in mode:
        if hasattr(io, "text_encoding"):  # 3.10: EncodingWarning with -X warn_default_encoding
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary

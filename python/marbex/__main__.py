"""python -m marbex: compress or decompress a file or standard input.

    python -m marbex FILE              FILE -> FILE.mbx
    python -m marbex -d FILE.mbx       FILE.mbx -> FILE
    python -m marbex < in > in.mbx     standard input -> standard output
    python -m marbex -d -c FILE.mbx    FILE.mbx -> standard output

The input file is kept. An output file appears only when the run succeeds
(it is written under a temporary name first) and takes the input file's
permissions and modification time.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
from typing import BinaryIO, List, Optional

from . import MarbexCompressor, MarbexError, MarbexFile, __version__

SUFFIX = ".mbx"
BLOCK = 1 << 16  # bytes read from the input at a time


class UsageError(Exception):
    pass


def parse_arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m marbex",
        description=(
            "Compress FILE to FILE" + SUFFIX + ", or with -d restore FILE" + SUFFIX + " to FILE. "
            "Without FILE, or with '-', read standard input and write standard output."
        ),
    )
    parser.add_argument("file", nargs="?", default="-", metavar="FILE", help="input file, '-' for standard input")
    parser.add_argument("-d", "--decompress", action="store_true", help="decompress instead of compressing")
    parser.add_argument("-s", "--speed", type=int, choices=range(4), default=3, metavar="0-3",
                        help="speed mode, 0 (strongest) to 3 (fastest, default)")
    parser.add_argument("-m", "--memory", type=int, choices=range(10), default=0, metavar="0-9",
                        help="memory class, 0 (64 MB, default) to 9 (900 MB)")
    target = parser.add_mutually_exclusive_group()
    target.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    target.add_argument("-o", "--output", metavar="PATH", help="write to PATH ('-' for standard output)")
    parser.add_argument(
        "-f", "--force", action="store_true", help="overwrite an existing output; write compressed data to a terminal"
    )
    parser.add_argument("-V", "--version", action="version", version="%(prog)s " + __version__)
    return parser.parse_args(argv)


def output_path(args: argparse.Namespace) -> Optional[str]:
    """The output file's path, or None for standard output."""
    if args.output is not None:
        return None if args.output == "-" else args.output
    if args.stdout or args.file == "-":
        return None
    if not args.decompress:
        return args.file + SUFFIX
    if args.file.endswith(SUFFIX) and len(args.file) > len(SUFFIX):
        return args.file[: -len(SUFFIX)]
    raise UsageError(f"{args.file}: no {SUFFIX} suffix to remove; name the output with -o or use -c")


def code(args: argparse.Namespace, source: BinaryIO, target: BinaryIO) -> None:
    if args.decompress:
        # Streams that follow one another, as the program decodes them.
        with MarbexFile(source) as streams:
            shutil.copyfileobj(streams, target, BLOCK)
    else:
        # Not through a MarbexFile, whose close() would end the stream after a
        # failure or Ctrl-C too: a stream cut off must not look whole.
        compressor = MarbexCompressor(args.speed, args.memory)
        while True:
            block = source.read(BLOCK)
            if not block:
                break
            target.write(compressor.compress(block))
        target.write(compressor.flush())


def run_to_file(args: argparse.Namespace, source: BinaryIO, path: str) -> None:
    if os.path.lexists(path) and not args.force:
        raise UsageError(f"{path} already exists; use -f to overwrite it")
    if args.file != "-" and os.path.exists(path) and os.path.samefile(args.file, path):
        raise UsageError(f"{path} is the input file")
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".marbex-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as target:
            code(args, source, target)
        if args.file != "-":
            shutil.copystat(args.file, temporary)
        else:
            # mkstemp made it private; give it the mode a new file gets.
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def run(args: argparse.Namespace) -> None:
    path = output_path(args)
    stdout = sys.stdout.buffer
    if path is None and not args.decompress and not args.force and stdout.isatty():
        raise UsageError("compressed data is not written to a terminal; use -f to force it")
    source: BinaryIO
    with open(args.file, "rb") if args.file != "-" else open(sys.stdin.fileno(), "rb", closefd=False) as source:
        if path is None:
            code(args, source, stdout)
            stdout.flush()
        else:
            run_to_file(args, source, path)


def discard_standard_output() -> None:
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def main(argv: Optional[List[str]] = None) -> int:
    args = parse_arguments(argv)
    try:
        run(args)
    except UsageError as error:
        print(f"marbex: {error}", file=sys.stderr)
        return 2
    except MarbexError as error:
        print(f"marbex: {error}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader of standard output went away; say nothing, like other
        # filters, and keep the interpreter's last flush from failing again.
        discard_standard_output()
        return 1
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"marbex: {where}{error.strerror or error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # What standard output still buffers is a stream cut off anyway; the
        # interpreter's last flush must not wait for a reader that stopped.
        discard_standard_output()
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())

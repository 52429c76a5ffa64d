"""Pack and unpack files and bytes with a static Huffman code.

Bytes in, bytes out::

    packed = squeeze.compress(data)
    assert squeeze.decompress(packed) == data

Files by path (``str``, ``bytes`` or ``os.PathLike``) or as open binary
files::

    squeeze.pack_file("notes.txt", "notes.txt.sqz")
    squeeze.unpack_file("notes.txt.sqz", "notes.txt")
    squeeze.read_header("notes.txt.sqz").size

Every call runs the packing library's error-returning API with the
interpreter lock released, so that threads pack side by side. A call that
does not give its result raises a subclass of ``squeeze.Error``.
"""

from __future__ import annotations

import dataclasses
import errno as _errno
import io
import os
from typing import IO, Any, Callable, Union

from ._errors import (AccessError, DamagedError, Error, FileError, MissingError, NoSpaceError,
                      NotPackedError, SameFileError, SourceChangedError, TruncatedError,
                      from_status)
from . import _squeeze

__all__ = [
    "compress", "decompress", "pack_file", "unpack_file", "read_header", "read_header_file",
    "checksum", "checksum_file", "pack_bound", "Header",
    "Error", "DamagedError", "NotPackedError", "TruncatedError", "SourceChangedError",
    "SameFileError", "FileError", "MissingError", "AccessError", "NoSpaceError",
]
__version__ = "1.0.0"

#: A path (``str``, ``bytes``, ``os.PathLike``), an open binary file with a
#: ``fileno()``, or a descriptor.
Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes], int]

compress = _squeeze.compress

decompress = _squeeze.decompress

checksum = _squeeze.checksum


def pack_bound(size: int) -> int | None:
    """The largest packed size of a source of ``size`` bytes; None when it
    does not fit the address space."""
    return _squeeze.pack_bound(size)


@dataclasses.dataclass(frozen=True)
class Header:
    """The figures of a packed file's header and symbol table.

    ``size`` is the unpacked length, or None where the header cannot tell
    it (a byte value occurred 2^23 times or more, so its count may have
    been scaled to fit); ``total`` the sum of the stored counts;
    ``distinct`` the byte values with a nonzero count (0 to 256);
    ``fill_bits`` the zero bits that complete the last byte (0 to 7);
    ``checksum`` the stored checksum of the source; ``header_length`` the
    bytes of fixed header and table; ``flags`` the flags word;
    ``last_symbol`` the distinct values minus one, modulo 256.
    """

    size: int | None
    total: int
    distinct: int
    fill_bits: int
    checksum: int
    header_length: int
    flags: int
    last_symbol: int


def _header(figures: tuple, name: Any) -> Header:
    total, total_is_size, distinct, flags, stored, length, has_magic, _, last, fill = figures
    header = Header(size=total if total_is_size else None, total=total, distinct=distinct,
                    fill_bits=fill, checksum=stored, header_length=length, flags=flags,
                    last_symbol=last)
    if not has_magic:
        exception = from_status("unpack", 2, 0, 0, "", name)
        exception.header = header
        raise exception
    return header


def _is_path(obj: Any) -> bool:
    return isinstance(obj, (str, bytes, os.PathLike))


def _is_open(obj: Any) -> bool:
    """True for a descriptor or an object whose fileno() gives one."""
    if isinstance(obj, int):
        return True
    if _is_path(obj) or not hasattr(obj, "fileno"):
        return False
    try:
        obj.fileno()
    except (io.UnsupportedOperation, ValueError):  # in memory, or closed
        return False
    return True


# The library's error numbers for the failures of an open of ours.
_OPEN_ERRORS = {_errno.ENOENT: 2, _errno.ENOTDIR: 3, _errno.EMFILE: 4, _errno.EACCES: 5,
                _errno.EPERM: 5, _errno.EISDIR: 5, _errno.ENOSPC: 112, _errno.EDQUOT: 112,
                _errno.EFBIG: 112, _errno.ENAMETOOLONG: 206}


class _Descriptor:
    """An argument as a descriptor for the length of one call: a path is
    opened here and closed after; an open file's buffer is written out
    first and its position set to where the call left the descriptor."""

    def __init__(self, obj: Any, operation: str, writing: bool, beside: int | None = None):
        self.obj = obj
        self.owned = False
        if isinstance(obj, int):
            self.fd, self.name = obj, obj
        elif _is_path(obj):
            self.name = obj
            self.fd = self._open(obj, operation, writing, beside)
            self.owned = True
        else:
            self.name = getattr(obj, "name", None)
            if hasattr(obj, "flush"):
                obj.flush()
            self.fd = obj.fileno()
            if self._seekable():
                os.lseek(self.fd, obj.tell(), os.SEEK_SET)

    def _seekable(self) -> bool:
        seekable = getattr(self.obj, "seekable", None)
        return bool(seekable and seekable())

    @staticmethod
    def _open(path: Any, operation: str, writing: bool, beside: int | None) -> int:
        # A destination is emptied only once it is known not to be the
        # source, which the library then reports as the same file.
        flags = (os.O_WRONLY | os.O_CREAT if writing else os.O_RDONLY) | os.O_CLOEXEC
        try:
            fd = os.open(path, flags, 0o666)
        except OSError as failure:
            error = _OPEN_ERRORS.get(failure.errno or 0, 0)
            raise from_status(operation, -1, error, failure.errno or 0,
                              failure.strerror or "", path) from None
        if writing:
            mine = os.fstat(fd)
            other = os.fstat(beside) if beside is not None else None
            if other is None or (mine.st_dev, mine.st_ino) != (other.st_dev, other.st_ino):
                os.ftruncate(fd, 0)
        return fd

    def close(self) -> None:
        if self.owned:
            os.close(self.fd)
        elif not isinstance(self.obj, int) and self._seekable():
            # A buffered file trusts the position it last saw and would
            # seek within its stale buffer; a seek to the end drops the
            # buffer and asks the descriptor.
            position = os.lseek(self.fd, 0, os.SEEK_CUR)
            self.obj.seek(0, os.SEEK_END)
            self.obj.seek(position)


def _between(source: Source, dest: Source, operation: str, threads: int | None,
             over_paths: Callable, over_descriptors: Callable) -> None:
    if _is_path(source) and _is_path(dest):
        over_paths(source, dest, threads)
        return
    for obj in (source, dest):
        if not (_is_path(obj) or _is_open(obj)):
            raise TypeError("expected a path or an open binary file with a descriptor, "
                            f"not {type(obj).__name__}")
    reader = _Descriptor(source, operation, writing=False)
    try:
        writer = _Descriptor(dest, operation, writing=True, beside=reader.fd)
        try:
            over_descriptors(reader.fd, writer.fd, reader.name, writer.name, threads)
        finally:
            writer.close()
    finally:
        reader.close()


def pack_file(source: Source, dest: Source, *, threads: int | None = None) -> None:
    """Packs the file ``source`` into ``dest``, on up to ``threads`` threads
    (-1: one per processor; None, 0 or 1: the calling thread only); the
    packed bytes are the same for every number.

    Each is a path (``str``, ``bytes``, ``os.PathLike``), an open binary
    file with a ``fileno()``, or a descriptor. A named destination is
    created, or emptied; an open one is written from where it stands. The
    source must be a regular file: it is read twice from its start. Raises
    SourceChangedError when the source changed while it was packed (the
    destination keeps what was written), SameFileError, or a FileError.
    """
    _between(source, dest, "pack", threads, _squeeze.pack_file, _squeeze.pack_fd)


def unpack_file(source: Source, dest: Source, *, threads: int | None = None) -> None:
    """Unpacks the packed file ``source`` into ``dest`` and verifies its
    checksum; ``threads`` as for pack_file (unpacking runs on the calling
    thread today).

    Arguments as for pack_file; either may be a pipe. Raises DamagedError
    when the checksum differs (the destination keeps what was written),
    NotPackedError, TruncatedError, SameFileError or a FileError. Where both
    are paths, the destination is created only once the header has passed
    its checks.
    """
    _between(source, dest, "unpack", threads, _squeeze.unpack_file, _squeeze.unpack_fd)


def read_header_file(source: Source) -> Header:
    """The header of the packed file ``source``: a path (``str``, ``bytes``,
    ``os.PathLike``), an open binary file (read from where it stands, and
    left at the first byte of the bit stream) or a descriptor."""
    if _is_path(source):
        return _header(_squeeze.read_header_file(source), source)
    reader = _Descriptor(source, "header", writing=False)
    try:
        return _header(_squeeze.read_header_fd(reader.fd, reader.name), reader.name)
    finally:
        reader.close()


def read_header(source: Any) -> Header:
    """The header of packed bytes (any buffer-protocol object, ``bytes``
    included), of a packed file named by ``str`` or ``os.PathLike``, or of
    an open one. Raises NotPackedError (its ``header`` holds the figures)
    when the bytes do not begin with the magic, TruncatedError when they
    end inside the header or table."""
    if isinstance(source, (str, os.PathLike)) or _is_open(source):
        return read_header_file(source)
    return _header(_squeeze.read_header(source), None)


def checksum_file(source: Source) -> int:
    """The checksum of a whole file named by a path, or of an open file
    from where it stands to its end: the value that packing it stores."""
    reader = _Descriptor(source, "checksum", writing=False)
    try:
        return _squeeze.checksum_fd(reader.fd)
    except OSError as failure:
        if isinstance(failure, Error):
            raise
        error = _OPEN_ERRORS.get(failure.errno or 0, 0)
        raise from_status("checksum", -1, error, failure.errno or 0, failure.strerror or "",
                          reader.name) from None
    finally:
        reader.close()

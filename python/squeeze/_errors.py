"""The exceptions of the squeeze package, and the one place that maps the
library's result codes and error numbers to them."""

from __future__ import annotations

from typing import Any

__all__ = [
    "Error",
    "DamagedError",
    "NotPackedError",
    "TruncatedError",
    "SourceChangedError",
    "SameFileError",
    "FileError",
    "MissingError",
    "AccessError",
    "NoSpaceError",
]

Path = Any  # str, bytes, os.PathLike, or the name of an open file


class Error(Exception):
    """A call of the packing library did not give its result.

    ``result`` is the library's result code (``SQUEEZE_PACK_*`` or
    ``SQUEEZE_UNPACK_*``), or -1 when a failure stopped the call; ``error``
    is the library's error number for such a failure (2 no such file,
    112 no space left, ...; 0 when there was none); ``errno`` the operating
    system's code behind it, or None; ``text`` the library's words.
    ``filename`` and ``filename2`` are the source and the destination, where
    the call had names.
    """

    def __init__(self, text: str, result: int = -1, error: int = 0,
                 errno: int | None = None, filename: Path = None,
                 filename2: Path = None) -> None:
        if isinstance(self, OSError) and errno:
            super().__init__(errno, text, filename, None, filename2)
        else:
            super().__init__(text)
            self.errno = errno
            self.filename = filename
            self.filename2 = filename2
        self.text = text
        self.result = result
        self.error = error

    def __str__(self) -> str:
        if isinstance(self, OSError) and self.errno:
            return OSError.__str__(self)
        names = [repr(n) for n in (self.filename, self.filename2) if n is not None]
        return self.text + (": " + " -> ".join(names) if names else "")

    def __reduce__(self) -> tuple:
        # Whole across processes (a worker's failure reaches its client).
        state = {k: v for k, v in self.__dict__.items()
                 if k not in ("text", "result", "error", "errno", "filename", "filename2")}
        return (type(self), (self.text, self.result, self.error, self.errno,
                             self.filename, self.filename2), state)


class DamagedError(Error):
    """Unpacked, but the checksum of the bytes differs from the stored one.

    A destination file keeps what was written. ``data`` holds the unpacked
    bytes where the destination was memory (``decompress``), else None.
    """

    data: bytes | None = None


class NotPackedError(Error):
    """Not a packed file: too short for one (result 3), or it does not begin
    with the magic (result 2). Nothing was written.

    ``header`` holds the figures that ``read_header`` read from bytes
    without the magic, else None.
    """

    header: Any = None


class TruncatedError(Error, EOFError):
    """The packed file ends inside its header or symbol table (error 100)."""


class SourceChangedError(Error):
    """The source changed while it was packed (result 2); the destination
    keeps what was written."""


class SameFileError(Error):
    """The destination is the source itself; nothing was opened for
    writing."""


class FileError(Error, OSError):
    """A file operation failed: the library's error number is ``error``, the
    operating system's code ``errno``."""


class MissingError(FileError, FileNotFoundError):
    """No such file (error 2) or no such folder (error 3)."""


class AccessError(FileError, PermissionError):
    """Permission denied (error 5), a folder given as a file included."""


class NoSpaceError(FileError):
    """No space left (error 112): a full disk, a quota or a file-size limit
    (``errno`` tells ENOSPC, EDQUOT and EFBIG apart)."""


_PACK_RESULTS = {
    1: (SameFileError, "the destination is the source itself"),
    2: (SourceChangedError, "the source changed while it was packed"),
}
_UNPACK_RESULTS = {
    1: (DamagedError, "the checksum of the unpacked bytes differs from the stored one"),
    2: (NotPackedError, "not a packed file"),
    3: (NotPackedError, "too short for a packed file"),
    4: (SameFileError, "the destination is the packed file itself"),
}
_ERRORS = {2: MissingError, 3: MissingError, 5: AccessError, 100: TruncatedError,
           112: NoSpaceError}


def from_status(operation: str, result: int, error: int, system_error: int, text: str,
                filename: Path = None, filename2: Path = None,
                data: bytes | None = None) -> Error:
    """The exception for a call that did not give result 0: `operation` is
    "pack", "unpack" or "header", the other arguments those of the call's
    squeeze_status (text "" for a result code)."""
    if result > 0:
        table = _PACK_RESULTS if operation == "pack" else _UNPACK_RESULTS
        cls, text = table.get(result, (Error, f"result {result}"))
        exception = cls(text, result, 0, None, filename, filename2)
        if data is not None:
            exception.data = data
        return exception
    cls = _ERRORS.get(error, FileError if system_error else Error)
    return cls(text, result, error, system_error or None, filename, filename2)


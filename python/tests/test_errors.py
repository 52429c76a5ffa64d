"""Every exception class, each from a real failure."""

import contextlib
import errno
import os
import pickle
import resource
import signal
import threading

import pytest

import squeeze
from conftest import DATA

PACKED = (DATA / "fibonacci.sqz").read_bytes()
SOURCE = (DATA / "fibonacci.bin").read_bytes()


def test_missing_file_and_folder(tmp_path):
    with pytest.raises(squeeze.MissingError) as caught:
        squeeze.pack_file(tmp_path / "missing", tmp_path / "out")
    assert (caught.value.result, caught.value.error, caught.value.errno) == (-1, 2, errno.ENOENT)
    assert isinstance(caught.value, FileNotFoundError)
    assert caught.value.filename == tmp_path / "missing"
    assert not (tmp_path / "out").exists()
    (tmp_path / "s").write_bytes(SOURCE)
    with pytest.raises(squeeze.MissingError) as caught:
        squeeze.pack_file(tmp_path / "s", tmp_path / "no" / "out")
    assert caught.value.error == 3
    with pytest.raises(squeeze.MissingError):
        squeeze.checksum_file(tmp_path / "missing")


def test_a_folder_is_no_file(tmp_path):
    for call in (squeeze.pack_file, squeeze.unpack_file):
        with pytest.raises(squeeze.AccessError) as caught:
            call(tmp_path, tmp_path / "out")
        assert caught.value.error == 5 and isinstance(caught.value, PermissionError)
    with pytest.raises(squeeze.AccessError):
        squeeze.unpack_file(DATA / "fibonacci.sqz", tmp_path)


@contextlib.contextmanager
def file_size_limit(limit):
    """Files may grow to `limit` bytes; the signal of a larger write is
    ignored, so that the write fails with EFBIG."""
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limits[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
        signal.signal(signal.SIGXFSZ, handler)


def test_full_disk_through_a_file_size_limit(tmp_path):
    limit = 64 * 1024
    source = os.urandom(1 << 20)
    (tmp_path / "s").write_bytes(source)
    packed = squeeze.compress(source)
    (tmp_path / "p").write_bytes(packed)
    with file_size_limit(limit):
        with pytest.raises(squeeze.NoSpaceError) as packing:
            squeeze.pack_file(tmp_path / "s", tmp_path / "packed")
        with open(tmp_path / "unpacked", "wb") as dest, pytest.raises(squeeze.NoSpaceError) as unpacking:
            squeeze.unpack_file(tmp_path / "p", dest)
    for caught in (packing, unpacking):
        assert (caught.value.result, caught.value.error, caught.value.errno) == (-1, 112, errno.EFBIG)
    # What was written before the failure stays.
    assert (tmp_path / "packed").read_bytes() == packed[:limit]
    assert (tmp_path / "unpacked").read_bytes() == source[:limit]


def test_foreign_and_cut_short_files(tmp_path):
    cases = [  # bytes, class, result, error
        (b"\0" * 2000, squeeze.NotPackedError, 2, 0),      # header and table read, no magic
        (b"PK\3\4" + PACKED[4:], squeeze.NotPackedError, 2, 0),
        (PACKED[:10], squeeze.NotPackedError, 3, 0),         # too short for a packed file
        (PACKED[:20], squeeze.TruncatedError, -1, 100),      # ends inside its table
    ]
    for data, cls, result, error in cases:
        (tmp_path / "in").write_bytes(data)
        for call in (lambda: squeeze.decompress(data),
                     lambda: squeeze.unpack_file(tmp_path / "in", tmp_path / "out")):
            with pytest.raises(cls) as caught:
                call()
            assert (caught.value.result, caught.value.error) == (result, error)
        assert not (tmp_path / "out").exists()  # never created
    with pytest.raises(squeeze.NotPackedError) as caught:
        squeeze.read_header(b"\0" * 2000)
    assert caught.value.header.distinct == 0
    with pytest.raises(EOFError):
        squeeze.read_header(PACKED[:20])


def test_checksum_mismatch_keeps_what_was_written(tmp_path):
    damaged = bytearray(PACKED)
    damaged[-3] ^= 0x10
    (tmp_path / "in").write_bytes(damaged)
    with pytest.raises(squeeze.DamagedError) as caught:
        squeeze.unpack_file(tmp_path / "in", tmp_path / "out")
    assert caught.value.result == 1 and caught.value.data is None
    written = (tmp_path / "out").read_bytes()
    assert len(written) > 0 and written != SOURCE
    with pytest.raises(squeeze.DamagedError) as caught:
        squeeze.decompress(bytes(damaged))
    assert caught.value.data == written


def test_same_file(tmp_path):
    (tmp_path / "s").write_bytes(SOURCE)
    os.link(tmp_path / "s", tmp_path / "link")
    with pytest.raises(squeeze.SameFileError) as caught:
        squeeze.pack_file(tmp_path / "s", tmp_path / "link")
    assert caught.value.result == 1
    (tmp_path / "p").write_bytes(PACKED)
    with pytest.raises(squeeze.SameFileError) as caught:
        squeeze.unpack_file(tmp_path / "p", tmp_path / "p")
    assert caught.value.result == 4
    assert (tmp_path / "s").read_bytes() == SOURCE and (tmp_path / "p").read_bytes() == PACKED


def test_a_source_that_changes_while_it_is_packed(tmp_path):
    # A thread appends to the source for as long as the call runs (the
    # lock is released): the passes read different lengths.
    source = tmp_path / "s"
    source.write_bytes(os.urandom(16 << 20))
    done = threading.Event()

    def grow():
        with open(source, "ab", buffering=0) as f:
            while not done.is_set():
                f.write(b"more")

    for attempt in range(5):
        writer = threading.Thread(target=grow)
        writer.start()
        try:
            squeeze.pack_file(source, tmp_path / "packed")
        except squeeze.SourceChangedError as changed:
            assert changed.result == 2 and changed.filename == source
            assert (tmp_path / "packed").stat().st_size > 0  # kept
            return
        finally:
            done.set()
            writer.join()
            done.clear()
    pytest.fail("the source grew during every call, but no call said so")


def test_exceptions_cross_processes_whole(tmp_path):
    with pytest.raises(squeeze.MissingError) as caught:
        squeeze.unpack_file(tmp_path / "missing", tmp_path / "out")
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is squeeze.MissingError
    assert (copy.result, copy.error, copy.errno, copy.filename, str(copy)) == \
        (-1, 2, errno.ENOENT, caught.value.filename, str(caught.value))
    try:
        squeeze.decompress(PACKED[:-1] + bytes([PACKED[-1] ^ 1]))
    except squeeze.DamagedError as damaged:
        assert pickle.loads(pickle.dumps(damaged)).data == damaged.data

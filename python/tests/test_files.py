"""Files by path of every accepted type, open files, descriptors and
mixed forms."""

import io
import os
import threading
from pathlib import Path

import pytest

import squeeze

SOURCE = b"the quick brown fox jumps over the lazy dog\n" * 3000


def path_forms(path: Path):
    """The same path as str, bytes and os.PathLike."""
    return [str(path), os.fsencode(path), path]


def test_paths_of_every_type_pack_and_unpack(tmp_path):
    source = tmp_path / "source"
    source.write_bytes(SOURCE)
    packed = squeeze.compress(SOURCE)
    for n, (s, d) in enumerate(zip(path_forms(source), path_forms(tmp_path / "packed"))):
        squeeze.pack_file(s, d)
        assert (tmp_path / "packed").read_bytes() == packed
        back = path_forms(tmp_path / f"back{n}")[n]
        squeeze.unpack_file(d, back)
        assert (tmp_path / f"back{n}").read_bytes() == SOURCE
        assert squeeze.read_header_file(d).size == len(SOURCE)
        assert squeeze.checksum_file(s) == squeeze.checksum(SOURCE)


def test_names_that_are_not_utf8(tmp_path):
    name = os.fsencode(tmp_path) + b"/caf\xe9 \xff\xfe"
    with open(name, "wb") as f:
        f.write(SOURCE)
    as_str = os.fsdecode(name)  # surrogate escapes
    for source in (name, as_str, Path(as_str)):
        squeeze.pack_file(source, name + b".sqz")
        assert squeeze.read_header(Path(as_str + ".sqz")).size == len(SOURCE)
        squeeze.unpack_file(as_str + ".sqz", name + b".out")
        with open(name + b".out", "rb") as f:
            assert f.read() == SOURCE
    with pytest.raises(squeeze.MissingError) as caught:
        squeeze.unpack_file(name + b"\x80missing", name + b".out")
    assert caught.value.filename == name + b"\x80missing"


def test_a_name_with_a_nul_is_refused(tmp_path):
    with pytest.raises(ValueError):
        squeeze.pack_file(str(tmp_path / "a\0b"), tmp_path / "c")


def test_open_files_and_descriptors(tmp_path):
    (tmp_path / "source").write_bytes(SOURCE)
    packed = squeeze.compress(SOURCE)
    with open(tmp_path / "source", "rb") as source, open(tmp_path / "packed", "wb") as dest:
        dest.write(b"lead")  # buffered, written out before the library writes
        squeeze.pack_file(source, dest)
        dest.write(b"tail")
    assert (tmp_path / "packed").read_bytes() == b"lead" + packed + b"tail"
    os.truncate(tmp_path / "packed", 4 + len(packed))  # bytes after a packed file are damage
    with open(tmp_path / "packed", "rb") as packed_file:
        assert packed_file.read(4) == b"lead"  # read ahead by the buffer
        r, w = os.pipe()
        received = []
        reader = threading.Thread(target=lambda: received.append(os.fdopen(r, "rb").read()))
        reader.start()
        try:
            squeeze.unpack_file(packed_file, w)
        finally:
            os.close(w)
            reader.join()
        assert packed_file.read() == b""  # it read to the end
        assert received == [SOURCE]
    # A packed file followed by more: the header is read where it stands,
    # and the file left at the bit stream.
    with open(tmp_path / "packed", "rb") as f:
        f.read(4)
        header = squeeze.read_header(f)
        assert f.tell() == 4 + header.header_length
    assert header.size == len(SOURCE)


def test_mixed_forms(tmp_path):
    (tmp_path / "source").write_bytes(SOURCE)
    with open(tmp_path / "source", "rb") as source:
        squeeze.pack_file(source, tmp_path / "packed")
    (tmp_path / "out").write_bytes(b"longer than nothing" * 100000)  # emptied first
    with open(tmp_path / "out", "r+b") as out:
        squeeze.unpack_file(tmp_path / "packed", tmp_path / "out")
    with open(tmp_path / "out", "wb") as out:
        squeeze.unpack_file(tmp_path / "packed", out)
    assert (tmp_path / "out").read_bytes() == SOURCE
    # Named as the destination, the open source is not emptied.
    with open(tmp_path / "source", "rb") as source:
        with pytest.raises(squeeze.SameFileError):
            squeeze.pack_file(source, tmp_path / "source")
    assert (tmp_path / "source").read_bytes() == SOURCE


def test_other_objects_are_refused(tmp_path):
    with pytest.raises(TypeError):
        squeeze.pack_file(io.BytesIO(SOURCE), tmp_path / "x")
    with pytest.raises(TypeError):
        squeeze.pack_file(3.5, tmp_path / "x")


def test_checksum_of_an_open_file_from_where_it_stands(tmp_path):
    (tmp_path / "f").write_bytes(SOURCE)
    with open(tmp_path / "f", "rb") as f:
        f.read(10)
        assert squeeze.checksum_file(f) == squeeze.checksum(SOURCE[10:])

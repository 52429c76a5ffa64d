"""Bytes in, bytes out: the same bytes as the tool and the C API, on the
golden files and on any source; damaged packed bytes give the C API's
outcome."""

import subprocess

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import squeeze
from conftest import expect_outcome

BUFFERS = [bytes, bytearray, memoryview, lambda b: memoryview(bytearray(b))]


def test_golden_files_pack_and_unpack_to_their_pairs(golden):
    source, packed = golden
    for kind in BUFFERS:
        assert squeeze.compress(kind(source)) == packed
        assert squeeze.decompress(kind(packed)) == source


def test_golden_headers_tell_their_sources(golden):
    source, packed = golden
    header = squeeze.read_header(packed)
    assert header.size == len(source) == header.total
    assert header.distinct == len(set(source))
    assert header.checksum == squeeze.checksum(source)
    assert header.last_symbol == (header.distinct - 1) % 256


def test_packed_bytes_are_the_tools(tool, tmp_path):
    sources = [b"", b"a", bytes(range(256)) * 40, b"abracadabra" * 5000,
               bytes([7]) * 70000 + b"x"]
    for n, source in enumerate(sources):
        path = tmp_path / f"s{n}"
        path.write_bytes(source)
        packed = subprocess.run([tool, "-c", str(path)], check=True, capture_output=True).stdout
        assert squeeze.compress(source) == packed
        unpacked = subprocess.run([tool, "-d", "-c"], input=packed, check=True,
                                  capture_output=True).stdout
        assert squeeze.decompress(packed) == unpacked == source


def test_checksum_is_the_libraries(tmp_path):
    assert squeeze.checksum(b"") == 0xAC0D09D2
    assert squeeze.checksum(b"123456789") == 0xF8F3D43D
    big = bytes(range(256)) * 5000
    (tmp_path / "big").write_bytes(big)
    assert squeeze.checksum_file(tmp_path / "big") == squeeze.checksum(big) == \
        squeeze.read_header(squeeze.compress(big)).checksum


def test_a_value_past_the_headers_reach_still_unpacks():
    # 2^23 bytes of one value and a few others: the header cannot tell the
    # length, so the output grows.
    source = bytes(1 << 23) + b"abc" * 1000
    packed = squeeze.compress(source)
    assert squeeze.read_header(packed).size is None
    assert squeeze.decompress(packed) == source


def test_non_contiguous_buffers_are_refused():
    with pytest.raises(BufferError):
        squeeze.compress(memoryview(b"abcdef")[::2])


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(st.binary(max_size=5000) | st.lists(st.sampled_from(b"ab\0\xff"), max_size=3000).map(bytes))
def test_any_bytes_round_trip_as_the_c_api_packs_them(capi, source):
    packed = squeeze.compress(source)
    assert capi.pack(source) == (0, packed)
    assert squeeze.decompress(packed) == source


@st.composite
def damaged(draw):
    source = draw(st.binary(min_size=0, max_size=600))
    packed = bytearray(squeeze.compress(source))
    for _ in range(draw(st.integers(1, 4))):
        kind = draw(st.sampled_from(["flip", "cut", "insert", "byte"]))
        at = draw(st.integers(0, max(len(packed) - 1, 0)))
        if kind == "flip" and packed:
            packed[at] ^= 1 << draw(st.integers(0, 7))
        elif kind == "byte" and packed:
            packed[at] = draw(st.integers(0, 255))
        elif kind == "cut":
            del packed[at:]
        else:
            packed[at:at] = draw(st.binary(min_size=1, max_size=8))
    return bytes(packed)


@settings(max_examples=500, suppress_health_check=[HealthCheck.too_slow])
@given(damaged() | st.binary(max_size=64))
def test_damaged_bytes_give_the_c_apis_outcome(capi, packed):
    code, out = capi.unpack(packed)
    expect_outcome(code, out, lambda: squeeze.decompress(packed))

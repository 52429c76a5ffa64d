"""Reference counts and memory stay steady over 10,000 calls, results and
exceptions alike."""

import gc
import sys
import tracemalloc

import squeeze
from conftest import DATA

CALLS = 10_000
PACKED = (DATA / "fibonacci.sqz").read_bytes()


def resident_kib() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4


def calls(tmp):
    source = bytearray(b"steady " * 200)
    packed = squeeze.compress(source)
    damaged = packed[:-1] + bytes([packed[-1] ^ 1])
    (tmp / "p").write_bytes(packed)

    def one():
        squeeze.decompress(squeeze.compress(source))
        squeeze.read_header(packed)
        squeeze.checksum(source)
        for bad in (damaged, b"\0" * 64, packed[:20]):
            try:
                squeeze.decompress(bad)
            except squeeze.Error:
                pass
        try:
            squeeze.unpack_file(tmp / "missing", tmp / "o")
        except squeeze.MissingError:
            pass
        squeeze.unpack_file(tmp / "p", tmp / "o")
    return one, [source, packed, damaged]


def test_reference_counts_and_memory_are_steady(tmp_path):
    one, objects = calls(tmp_path)
    for _ in range(200):  # warm: caches, free lists, the allocator's pools
        one()
    gc.collect()
    counts = [sys.getrefcount(o) for o in objects]
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    rss = resident_kib()
    for _ in range(CALLS):
        one()
    gc.collect()
    grown = sum(s.size_diff for s in tracemalloc.take_snapshot().compare_to(before, "filename"))
    tracemalloc.stop()
    assert [sys.getrefcount(o) for o in objects] == counts
    # 10,000 rounds of eight calls: a leak of one object a call would be
    # megabytes; the allowance is for the tracer's own bookkeeping.
    assert grown < 64 * 1024, f"{grown} bytes more traced after {CALLS} rounds"
    assert resident_kib() - rss < 4096, "resident memory grew by more than 4 MiB"

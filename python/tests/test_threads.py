"""The interpreter lock is released while the library works: two Python
threads pack side by side. The time is a figure for the benchmark, shown
here, not a condition of the test."""

import os
import threading
import time

import squeeze


def test_two_threads_pack_side_by_side(capsys):
    sources = [os.urandom(1 << 20) * 24, os.urandom(1 << 20) * 24]
    expected = [squeeze.compress(s) for s in sources]

    def one_at_a_time():
        return [squeeze.compress(s) for s in sources]

    def side_by_side():
        results = [None, None]

        def pack(i):
            results[i] = squeeze.compress(sources[i])

        threads = [threading.Thread(target=pack, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results

    timings = {}
    for name, run in (("one after the other", one_at_a_time), ("side by side", side_by_side)):
        start = time.perf_counter()
        assert run() == expected
        timings[name] = time.perf_counter() - start
    with capsys.disabled():
        print(f"\n[figure] packing 2 x 24 MiB: one after the other {timings['one after the other']:.3f} s, "
              f"two threads {timings['side by side']:.3f} s "
              f"({timings['side by side'] / timings['one after the other']:.2f} of it)")


def test_threads_get_their_own_outcomes():
    # Failures and results on many threads at once stay each thread's own.
    good = squeeze.compress(b"x" * 100000 + b"y")
    failures = []

    def work(n):
        for _ in range(200):
            try:
                if n % 2:
                    assert squeeze.decompress(good) == b"x" * 100000 + b"y"
                else:
                    squeeze.decompress(b"\0" * 100)
                    failures.append("no exception")
            except squeeze.NotPackedError as e:
                if e.result != 2:
                    failures.append(e)
            except Exception as e:  # noqa: BLE001 - any other is the fault
                failures.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_every_number_of_threads_gives_the_same_bytes(tmp_path):
    # Sources of 4 MiB and more are cut into pieces that threads pack.
    source = os.urandom(1 << 20) * 3 + bytes(range(256)) * (8 << 10) + b"z" * 12345
    expected = squeeze.compress(source)
    (tmp_path / "s").write_bytes(source)
    for threads in (None, 0, 1, 2, 3, 8, -1):
        assert squeeze.compress(source, threads=threads) == expected, threads
        squeeze.pack_file(tmp_path / "s", tmp_path / "p", threads=threads)
        assert (tmp_path / "p").read_bytes() == expected, threads
        with open(tmp_path / "s", "rb") as s, open(tmp_path / "q", "wb") as q:
            squeeze.pack_file(s, q, threads=threads)
        assert (tmp_path / "q").read_bytes() == expected, threads
        assert squeeze.decompress(expected, threads=threads) == source
        squeeze.unpack_file(tmp_path / "p", tmp_path / "back", threads=threads)
        assert (tmp_path / "back").read_bytes() == source


def test_threads_must_be_a_count():
    for wrong in (-2, 5000):
        try:
            squeeze.compress(b"abc", threads=wrong)
        except ValueError:
            continue
        raise AssertionError(f"threads={wrong} was taken")
    for call in (lambda: squeeze.compress(b"abc", level=3), lambda: squeeze.compress(data=b"abc"),
                 lambda: squeeze.compress(b"abc", threads="4")):
        try:
            call()
        except TypeError:
            continue
        raise AssertionError("a wrong argument was taken")

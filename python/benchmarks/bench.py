"""The Python part of scripts/bench.sh: squeeze.compress and decompress on
the corpus files against zlib (level 1) and lzma (preset 0) in the same
run, the cost of one call on 100 bytes against zlib's, two Python threads
packing side by side against one after the other, and one call on every
processor (threads=-1) against one on the calling thread.

    python3 bench.py RUNS FILE...

Prints a table; times are medians of RUNS rounds, the calls alternating
within each round."""

import lzma
import os
import statistics
import sys
import threading
import time
import timeit
import zlib

import squeeze

CODECS = {
    "squeeze": (squeeze.compress, squeeze.decompress),
    "zlib-1": (lambda d: zlib.compress(d, 1), zlib.decompress),
    "lzma-0": (lambda d: lzma.compress(d, preset=0), lzma.decompress),
}


def timed(call, *args):
    start = time.perf_counter()
    result = call(*args)
    return time.perf_counter() - start, result


def files(runs, paths):
    print(f"{'file':<8} {'codec':<8} {'pack MB/s':>10} {'unpack MB/s':>12} {'size %':>8}")
    for path in paths:
        data = open(path, "rb").read()
        times = {name: ([], []) for name in CODECS}
        sizes = {}
        for _ in range(runs):
            for name, (pack, unpack) in CODECS.items():
                seconds, packed = timed(pack, data)
                times[name][0].append(seconds)
                seconds, back = timed(unpack, packed)
                times[name][1].append(seconds)
                if back != data:
                    sys.exit(f"{name} did not give {path} back")
                sizes[name] = len(packed)
        mb = len(data) / 1e6
        for name in CODECS:
            pack, unpack = (statistics.median(t) for t in times[name])
            print(f"{os.path.basename(path):<8} {name:<8} {mb / pack:>10.1f} {mb / unpack:>12.1f} "
                  f"{100 * sizes[name] / len(data):>7.2f}%")
        print()


def calls(runs):
    data = os.urandom(50) + b"a" * 50
    packed = {"squeeze": squeeze.compress(data), "zlib-1": zlib.compress(data, 1)}
    cases = {
        "squeeze.compress": lambda: squeeze.compress(data),
        "zlib.compress(1)": lambda: zlib.compress(data, 1),
        "squeeze.decompress": lambda: squeeze.decompress(packed["squeeze"]),
        "zlib.decompress": lambda: zlib.decompress(packed["zlib-1"]),
    }
    number = 20000
    results = {name: statistics.median(timeit.repeat(call, number=number, repeat=runs)) / number
               for name, call in cases.items()}
    print("100-byte input, µs per call")
    for name, seconds in results.items():
        print(f"  {name:<20} {1e6 * seconds:8.2f}")
    print(f"  compress / zlib.compress {results['squeeze.compress'] / results['zlib.compress(1)']:.2f}, "
          f"decompress / zlib.decompress {results['squeeze.decompress'] / results['zlib.decompress']:.2f}")
    print()


def threads(runs, path):
    data = open(path, "rb").read()
    alone, together = [], []
    for _ in range(runs):
        alone.append(timed(lambda: [squeeze.compress(data) for _ in range(2)])[0])
        workers = [threading.Thread(target=squeeze.compress, args=(data,)) for _ in range(2)]
        start = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        together.append(time.perf_counter() - start)
    a, t = statistics.median(alone), statistics.median(together)
    print(f"two packs of {os.path.basename(path)}: one after the other {a:.3f} s, "
          f"on two Python threads {t:.3f} s ({t / a:.2f} of it)")
    count = len(os.sched_getaffinity(0))
    one = statistics.median(timed(squeeze.compress, data)[0] for _ in range(runs))
    many = statistics.median(timed(lambda: squeeze.compress(data, threads=-1))[0] for _ in range(runs))
    print(f"one pack of {os.path.basename(path)}: threads=1 {one:.3f} s, threads=-1 ({count}) "
          f"{many:.3f} s ({one / many:.2f} times as fast)")


def main():
    runs, paths = int(sys.argv[1]), sys.argv[2:]
    files(runs, paths)
    calls(runs)
    if paths:
        threads(runs, paths[0])


if __name__ == "__main__":
    main()

"""The example of docs/python.md converts a small tree on a local cluster
of two worker processes, failures collected per file."""

import os
import re

from distributed import Client, LocalCluster

from conftest import TREE


def example() -> dict:
    """The documented example's code, run as a module of its own."""
    text = (TREE / "docs" / "python.md").read_text()
    block = next(b for b in re.findall(r"```python\n(.*?)```", text, re.S) if "def convert_tree" in b)
    namespace = {"__name__": "dask_example"}
    exec(compile(block, "docs/python.md", "exec"), namespace)
    return namespace


def test_the_example_converts_a_tree_on_two_workers(tmp_path):
    convert_tree = example()["convert_tree"]
    root = tmp_path / "tree"
    sources = {}
    for n in range(24):
        path = root / f"d{n % 3}" / f"file{n}.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        sources[path.relative_to(root)] = os.urandom(n * 37) + b"text " * n
        path.write_bytes(sources[path.relative_to(root)])
    (root / "d0" / "foreign.sqz").write_bytes(b"\0" * 100)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        packed = convert_tree(client, str(root), str(tmp_path / "packed"))
        unpacked = convert_tree(client, str(tmp_path / "packed"), str(tmp_path / "back"), "unpack")
        # A file that is not packed fails on its own; the others are done.
        damaged = tmp_path / "packed" / "d1" / "file1.txt.sqz"
        damaged.write_bytes(b"\0" * 100)
        again = convert_tree(client, str(tmp_path / "packed"), str(tmp_path / "again"), "unpack")
        workers = client.scheduler_info()["workers"]
    assert len(workers) == 2
    assert len(packed) == 25 and all(v is None for v in packed.values())
    assert len(unpacked) == 25 and all(v is None for v in unpacked.values())
    for relative, data in sources.items():
        assert (tmp_path / "back" / relative).read_bytes() == data
    # A file named .sqz that was not packed is packed and unpacked as any.
    assert (tmp_path / "back" / "d0" / "foreign.sqz").read_bytes() == b"\0" * 100
    assert {k for k, v in again.items() if v} == {str(damaged)}
    assert again[str(damaged)].startswith("NotPackedError")
    assert len(again) == 25

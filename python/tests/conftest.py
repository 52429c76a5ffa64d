"""What the suite compares the package with: the golden files, the tool,
and the C API of the library that the extension loaded, called through
ctypes."""

import ctypes
import os
import shutil
from pathlib import Path

import pytest

import squeeze

HERE = Path(__file__).resolve().parent
TREE = HERE.parent.parent
DATA = Path(os.environ.get("SQUEEZE_TEST_DATA", TREE / "tests" / "data"))


class Status(ctypes.Structure):
    _fields_ = [("result", ctypes.c_int), ("error", ctypes.c_uint32),
                ("system_error", ctypes.c_int), ("text", ctypes.c_char_p)]


def loaded_library() -> str:
    """The libsqueeze that this process mapped for the extension."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "/libsqueeze.so" in path:
                return path
    raise RuntimeError("libsqueeze is not mapped")


class CApi:
    """squeeze_pack_buffer and squeeze_unpack_buffer, called directly."""

    def __init__(self, path: str):
        self.lib = ctypes.CDLL(path)
        for name in ("squeeze_pack_buffer", "squeeze_unpack_buffer"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                                ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                                ctypes.POINTER(Status)]
        self.lib.squeeze_pack_bound.restype = ctypes.c_size_t
        self.lib.squeeze_pack_bound.argtypes = [ctypes.c_uint64]

    def pack(self, data: bytes) -> tuple[int, bytes]:
        capacity = self.lib.squeeze_pack_bound(len(data))
        return self._call(self.lib.squeeze_pack_buffer, data, capacity)

    def unpack(self, data: bytes) -> tuple[int, bytes]:
        """The result code (or minus the error number) and the bytes
        written, with a destination grown until it is large enough."""
        capacity = 1 << 16
        while True:
            code, out = self._call(self.lib.squeeze_unpack_buffer, data, capacity)
            if code != -122:
                return code, out
            capacity *= 4

    @staticmethod
    def _call(function, data: bytes, capacity: int) -> tuple[int, bytes]:
        dest = ctypes.create_string_buffer(capacity)
        written = ctypes.c_size_t(0)
        status = Status()
        code = function(dest, capacity, data, len(data), ctypes.byref(written),
                        ctypes.byref(status))
        return code, dest.raw[:written.value]


@pytest.fixture(scope="session")
def capi() -> CApi:
    return CApi(os.environ.get("SQUEEZE_LIBRARY") or loaded_library())


@pytest.fixture(scope="session")
def tool() -> str:
    path = os.environ.get("SQUEEZE_TOOL") or shutil.which("squeeze")
    if not path:
        pytest.skip("the squeeze tool is not found (set SQUEEZE_TOOL)")
    return path


GOLDEN = sorted(p.stem for p in DATA.glob("*.bin"))


@pytest.fixture(params=GOLDEN)
def golden(request) -> tuple[bytes, bytes]:
    """A golden source and its packed file."""
    return ((DATA / f"{request.param}.bin").read_bytes(),
            (DATA / f"{request.param}.sqz").read_bytes())


def expect_outcome(code: int, out: bytes, call) -> None:
    """`call()` gives what the C API gave: its bytes for result 0, else the
    exception of that result code or error number."""
    if code == 0:
        assert call() == out
        return
    with pytest.raises(squeeze.Error) as caught:
        call()
    if code > 0:
        assert caught.value.result == code
        if code == 1:
            assert isinstance(caught.value, squeeze.DamagedError)
            assert caught.value.data == out
    else:
        assert caught.value.result == -1 and caught.value.error == -code

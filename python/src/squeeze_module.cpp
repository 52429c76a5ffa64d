// squeeze._squeeze: the packing library's error-returning API for Python.
//
// Every function takes its arguments apart, lets go of the interpreter lock
// for the one library call that does the work, takes the lock back and
// turns the outcome into bytes, an int, a tuple or an exception. The
// exceptions are the classes of squeeze/_errors.py, made by its
// from_status() from the call's squeeze_status, so that the mapping of
// result codes and error numbers to classes lives in one place. Paths
// arrive as str, bytes or os.PathLike (PyUnicode_FSConverter); descriptors
// as ints whose owner is the caller. The in-memory checksum runs the
// checksum library's own kernel, which the library's export reaches only
// through a file name.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <squeeze/api.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "crc_kernel.h"

namespace {

// One owned reference, released on every way out.
struct TRef {
  PyObject* Object = nullptr;
  TRef() = default;
  explicit TRef(PyObject* object) : Object(object) {}
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  ~TRef() { Py_XDECREF(Object); }
  PyObject* Release() { return std::exchange(Object, nullptr); }
};

// A buffer-protocol view of an argument, released on every way out.
struct TView {
  Py_buffer View{};
  bool Held = false;
  TView() = default;
  TView(const TView&) = delete;
  TView& operator=(const TView&) = delete;
  ~TView() {
    if (Held) PyBuffer_Release(&View);
  }
  bool Take(PyObject* object) {
    Held = PyObject_GetBuffer(object, &View, PyBUF_SIMPLE) == 0;
    return Held;
  }
  const void* Data() const { return View.buf; }
  size_t Size() const { return static_cast<size_t>(View.len); }
};

// An int argument, as a descriptor; -1 with an exception set when it is
// not one.
int IntOf(PyObject* object) {
  const long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) return -1;
  if (value < INT32_MIN || value > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "descriptor out of range");
    return -1;
  }
  return static_cast<int>(value);
}

// True when a function of `name` got `expected` positional arguments; else
// sets TypeError.
bool TakesPositional(const char* name, Py_ssize_t nargs, Py_ssize_t expected) {
  if (nargs == expected) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", name, expected, nargs);
  return false;
}

// The options of a call with `threads` threads: 0 or 1 the calling thread
// only, -1 one per processor this process may run on.
bool OptionsOf(PyObject* threads, squeeze_options& options) {
  options = SQUEEZE_OPTIONS_INIT;
  if (threads == nullptr || threads == Py_None) return true;
  const long count = PyLong_AsLong(threads);
  if (count == -1 && PyErr_Occurred()) return false;
  if (count == -1) {
    cpu_set_t set;
    options.threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return true;
  }
  if (count < 0 || count > 4096) {
    PyErr_Format(PyExc_ValueError, "threads must be -1 (one per processor) or 0 to 4096, not %ld",
                 count);
    return false;
  }
  options.threads = static_cast<unsigned>(count);
  return true;
}

// Takes `data, /, *, threads=None` apart: false with TypeError set for
// anything else.
bool TakeDataAndThreads(const char* name, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, PyObject** data, PyObject** threads) {
  *threads = nullptr;
  if (!TakesPositional(name, nargs, 1)) return false;
  *data = args[0];
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    if (PyUnicode_CompareWithASCIIString(key, "threads") != 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
      return false;
    }
    *threads = args[nargs + i];
  }
  return true;
}

// squeeze._errors.from_status, taken at import.
PyObject* g_fromStatus = nullptr;

// What a call was, for the meaning of its result code.
constexpr const char* kPack = "pack";
constexpr const char* kUnpack = "unpack";
constexpr const char* kHeader = "header";

// Sets the exception for a call that gave `code` (a result code other
// than 0, or minus an error number) and returns null. `data` (may be
// null) is what an unpacking into memory wrote.
PyObject* RaiseStatus(const char* operation, int code, const squeeze_status& status,
                      PyObject* filename, PyObject* filename2, PyObject* data) {
  const int result = code > 0 ? code : -1;
  const uint32_t error = code > 0 ? 0 : status.error;
  const int systemError = code > 0 ? 0 : status.system_error;
  const char* text = code > 0 || status.text == nullptr ? "" : status.text;
  TRef exception(PyObject_CallFunction(g_fromStatus, "siIisOOO", operation, result,
                                       static_cast<unsigned>(error), systemError, text,
                                       filename ? filename : Py_None,
                                       filename2 ? filename2 : Py_None, data ? data : Py_None));
  if (exception.Object == nullptr) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.Object)), exception.Object);
  return nullptr;
}

PyObject* HeaderTuple(const squeeze_header& h) {
  return Py_BuildValue("(KiIIkkiIII)", static_cast<unsigned long long>(h.total), h.total_is_size,
                       static_cast<unsigned>(h.distinct), static_cast<unsigned>(h.flags),
                       static_cast<unsigned long>(h.checksum),
                       static_cast<unsigned long>(h.header_length), h.has_magic,
                       static_cast<unsigned>(h.info.Size), static_cast<unsigned>(h.info.LastSymbol),
                       static_cast<unsigned>(h.info.FillBits));
}

// A fresh bytes object of `size` bytes to write into, or null with
// MemoryError set.
PyObject* NewBytes(uint64_t size) {
  if (size > static_cast<uint64_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
}

// Cuts `bytes` down to the `written` bytes; false with an exception set.
bool Shrink(TRef& bytes, size_t written) {
  PyObject* object = bytes.Release();
  const bool done = _PyBytes_Resize(&object, static_cast<Py_ssize_t>(written)) == 0;
  bytes.Object = object;  // null when the resize failed, which freed it
  return done;
}

PyObject* Compress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *data, *threads;
  squeeze_options options;
  if (!TakeDataAndThreads("compress", args, nargs, kwnames, &data, &threads) ||
      !OptionsOf(threads, options))
    return nullptr;
  TView source;
  if (!source.Take(data)) return nullptr;
  const size_t bound = squeeze_pack_bound(source.Size());
  if (bound == SIZE_MAX) return PyErr_NoMemory();
  TRef packed(NewBytes(bound));
  if (packed.Object == nullptr) return nullptr;
  size_t written = 0;
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = squeeze_pack_buffer_ex(PyBytes_AS_STRING(packed.Object), bound, source.Data(),
                                source.Size(), &written, &options, &status);
  Py_END_ALLOW_THREADS
  if (code != 0) return RaiseStatus(kPack, code, status, nullptr, nullptr, nullptr);
  if (!Shrink(packed, written)) return nullptr;
  return packed.Release();
}

// Error 122: the destination given to squeeze_unpack_buffer is too small.
constexpr uint32_t kDestinationTooSmall = 122;

// The sizes that unpacking `size` packed bytes with header `h` is tried
// with: `first`, then doubled up to `limit`, the most that such bytes can
// give. A table of one value (or none) writes its count and reads no
// bits; with two or more every code takes at least one bit, so the output
// has no more bytes than the bit stream has bits. The header's total is
// the exact length unless counts may have been scaled; then the first try
// allows for a ratio of four, and a hard one takes a second.
struct TUnpackSizes {
  uint64_t First = 0;
  uint64_t Limit = 0;
};

TUnpackSizes UnpackSizes(const squeeze_header& h, size_t size) {
  const uint64_t streamBits = 8 * static_cast<uint64_t>(size - std::min<size_t>(size, h.header_length));
  TUnpackSizes sizes;
  sizes.Limit = std::max<uint64_t>(h.total, streamBits);
  sizes.First = h.total_is_size ? std::min<uint64_t>(h.total, sizes.Limit)
                                : std::min<uint64_t>(sizes.Limit, std::max<uint64_t>(h.total, 4 * static_cast<uint64_t>(size)));
  return sizes;
}

PyObject* Decompress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *data, *threads;
  squeeze_options options;
  if (!TakeDataAndThreads("decompress", args, nargs, kwnames, &data, &threads) ||
      !OptionsOf(threads, options))
    return nullptr;
  TView source;
  if (!source.Take(data)) return nullptr;
  squeeze_header header{};
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = squeeze_read_header_buffer(source.Data(), source.Size(), &header, &status);
  Py_END_ALLOW_THREADS
  // Bytes whose header fails or lacks the magic write nothing: the call
  // below gives their outcome with no room at all.
  TUnpackSizes sizes;
  if (code == 0 && header.has_magic) sizes = UnpackSizes(header, source.Size());
  uint64_t capacity = sizes.First;
  for (;;) {
    TRef unpacked(NewBytes(capacity));
    if (unpacked.Object == nullptr) return nullptr;
    size_t written = 0;
    Py_BEGIN_ALLOW_THREADS
    code = squeeze_unpack_buffer_ex(PyBytes_AS_STRING(unpacked.Object),
                                    static_cast<size_t>(capacity), source.Data(), source.Size(),
                                    &written, &options, &status);
    Py_END_ALLOW_THREADS
    if (code < 0 && status.error == kDestinationTooSmall && capacity < sizes.Limit) {
      capacity = std::min(sizes.Limit, std::max<uint64_t>(2 * capacity, 64 * 1024));
      continue;
    }
    if (code == 0 || code == SQUEEZE_UNPACK_CHECKSUM_MISMATCH) {
      if (!Shrink(unpacked, written)) return nullptr;
      if (code == 0) return unpacked.Release();
    }
    return RaiseStatus(kUnpack, code, status, nullptr, nullptr,
                       code == SQUEEZE_UNPACK_CHECKSUM_MISMATCH ? unpacked.Object : nullptr);
  }
}

PyObject* ReadHeader(PyObject*, PyObject* data) {
  TView source;
  if (!source.Take(data)) return nullptr;
  squeeze_header header{};
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = squeeze_read_header_buffer(source.Data(), source.Size(), &header, &status);
  Py_END_ALLOW_THREADS
  if (code != 0) return RaiseStatus(kHeader, code, status, nullptr, nullptr, nullptr);
  return HeaderTuple(header);
}

uint32_t ChecksumOf(const void* data, size_t size) {
  const uint32_t r = checksum::Update(0xFFFFFFFFu, static_cast<const uint8_t*>(data), size);
  return checksum::Finish(r, true);
}

PyObject* Checksum(PyObject*, PyObject* data) {
  TView source;
  if (!source.Take(data)) return nullptr;
  uint32_t sum;
  Py_BEGIN_ALLOW_THREADS
  sum = ChecksumOf(source.Data(), source.Size());
  Py_END_ALLOW_THREADS
  return PyLong_FromUnsignedLong(sum);
}

// The checksum of what descriptor `fd` holds from where it stands to its
// end, read in blocks of the size that the library's export reads.
PyObject* ChecksumFd(PyObject*, PyObject* arg) {
  const int fd = IntOf(arg);
  if (fd == -1 && PyErr_Occurred()) return nullptr;
  constexpr size_t kBlock = 512 * 1024;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlock]);
  if (!block) return PyErr_NoMemory();
  uint32_t r = 0xFFFFFFFFu;
  ssize_t got;
  int failure = 0;
  Py_BEGIN_ALLOW_THREADS
  for (;;) {
    got = read(fd, block.get(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    r = checksum::Update(r, block.get(), static_cast<size_t>(got));
  }
  failure = got < 0 ? errno : 0;
  Py_END_ALLOW_THREADS
  if (failure != 0) {
    errno = failure;
    return PyErr_SetFromErrno(PyExc_OSError);
  }
  return PyLong_FromUnsignedLong(checksum::Finish(r, true));
}

// A path argument as the bytes the operating system takes.
struct TPath {
  PyObject* Given = nullptr;  // borrowed
  TRef Bytes;
  const char* Chars() const { return PyBytes_AS_STRING(Bytes.Object); }
};

bool TakePath(PyObject* given, TPath& path) {
  path.Given = given;
  return PyUnicode_FSConverter(given, &path.Bytes.Object) != 0;
}

using TFileCall = int (*)(const char* dest, const char* source, const squeeze_options* options,
                          squeeze_status* status);

// pack_file(source, dest, threads) and unpack_file(source, dest, threads)
// over paths.
PyObject* OverPaths(PyObject* const* args, Py_ssize_t nargs, const char* name, const char* operation,
                    TFileCall call) {
  if (!TakesPositional(name, nargs, 3)) return nullptr;
  TPath source, dest;
  squeeze_options options;
  if (!TakePath(args[0], source) || !TakePath(args[1], dest) || !OptionsOf(args[2], options))
    return nullptr;
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = call(dest.Chars(), source.Chars(), &options, &status);
  Py_END_ALLOW_THREADS
  if (code != 0) return RaiseStatus(operation, code, status, source.Given, dest.Given, nullptr);
  Py_RETURN_NONE;
}

PyObject* PackFile(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return OverPaths(args, nargs, "pack_file", kPack, squeeze_pack_file_ex);
}

PyObject* UnpackFile(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return OverPaths(args, nargs, "unpack_file", kUnpack, squeeze_unpack_file_ex);
}

PyObject* ReadHeaderFile(PyObject*, PyObject* arg) {
  TPath path;
  if (!TakePath(arg, path)) return nullptr;
  squeeze_header header{};
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = squeeze_read_header_file(path.Chars(), &header, &status);
  Py_END_ALLOW_THREADS
  if (code != 0) return RaiseStatus(kHeader, code, status, path.Given, nullptr, nullptr);
  return HeaderTuple(header);
}

using TFdCall = int (*)(int dest, int source, const squeeze_options* options,
                        squeeze_status* status);

// pack_fd and unpack_fd(source, dest, source_name, dest_name, threads):
// the names go into the exception only.
PyObject* OverDescriptors(PyObject* const* args, Py_ssize_t nargs, const char* name,
                          const char* operation, TFdCall call) {
  if (!TakesPositional(name, nargs, 5)) return nullptr;
  squeeze_options options;
  if (!OptionsOf(args[4], options)) return nullptr;
  const int source = IntOf(args[0]);
  if (source == -1 && PyErr_Occurred()) return nullptr;
  const int dest = IntOf(args[1]);
  if (dest == -1 && PyErr_Occurred()) return nullptr;
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = call(dest, source, &options, &status);
  Py_END_ALLOW_THREADS
  if (code != 0) return RaiseStatus(operation, code, status, args[2], args[3], nullptr);
  Py_RETURN_NONE;
}

PyObject* PackFd(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return OverDescriptors(args, nargs, "pack_fd", kPack, squeeze_pack_fd_ex);
}

PyObject* UnpackFd(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return OverDescriptors(args, nargs, "unpack_fd", kUnpack, squeeze_unpack_fd_ex);
}

PyObject* ReadHeaderFd(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!TakesPositional("read_header_fd", nargs, 2)) return nullptr;
  const int fd = IntOf(args[0]);
  if (fd == -1 && PyErr_Occurred()) return nullptr;
  squeeze_header header{};
  squeeze_status status;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = squeeze_read_header_fd(fd, &header, &status);
  Py_END_ALLOW_THREADS
  if (code != 0) return RaiseStatus(kHeader, code, status, args[1], nullptr, nullptr);
  return HeaderTuple(header);
}

PyObject* PackBound(PyObject*, PyObject* arg) {
  const unsigned long long size = PyLong_AsUnsignedLongLong(arg);
  if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  const size_t bound = squeeze_pack_bound(size);
  if (bound == SIZE_MAX) Py_RETURN_NONE;
  return PyLong_FromSize_t(bound);
}

PyMethodDef kMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Compress)),
     METH_FASTCALL | METH_KEYWORDS,
     "compress(data, /, *, threads=None)\n--\n\nThe packed bytes of data, any buffer-protocol object: exactly what\n"
     "packing it as a file writes, with any number of threads (-1: one per\n"
     "processor; None, 0 or 1: the calling thread only)."},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Decompress)),
     METH_FASTCALL | METH_KEYWORDS,
     "decompress(data, /, *, threads=None)\n--\n\nThe bytes that the packed bytes data unpack to. Raises NotPackedError,\n"
     "TruncatedError, or DamagedError (its data holds the unpacked bytes) when\n"
     "the checksum differs."},
    {"read_header", ReadHeader, METH_O,
     "read_header(data, /)\n--\n\nThe figures of the header of packed bytes."},
    {"checksum", Checksum, METH_O,
     "checksum(data, /)\n--\n\nThe 32-bit checksum that packing stores for data (not the common\n"
     "CRC-32: b\"123456789\" gives 0xF8F3D43D)."},
    {"checksum_fd", ChecksumFd, METH_O,
     "checksum_fd(fd, /)\n--\n\nThe checksum of what fd holds from where it stands."},
    {"pack_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PackFile)),
     METH_FASTCALL, "pack_file(source, dest, threads, /)\n--\n\nPacks the file source into dest."},
    {"unpack_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(UnpackFile)),
     METH_FASTCALL, "unpack_file(source, dest, threads, /)\n--\n\nUnpacks the packed file source into dest."},
    {"read_header_file", ReadHeaderFile, METH_O,
     "read_header_file(path, /)\n--\n\nThe figures of a packed file's header."},
    {"pack_fd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PackFd)), METH_FASTCALL,
     "pack_fd(source, dest, source_name, dest_name, threads, /)\n--\n\nPacks between descriptors."},
    {"unpack_fd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(UnpackFd)),
     METH_FASTCALL,
     "unpack_fd(source, dest, source_name, dest_name, threads, /)\n--\n\nUnpacks between descriptors."},
    {"read_header_fd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ReadHeaderFd)),
     METH_FASTCALL,
     "read_header_fd(fd, name, /)\n--\n\nThe figures of the header where fd stands."},
    {"pack_bound", PackBound, METH_O,
     "pack_bound(size, /)\n--\n\nThe largest packed size of a source of size bytes."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "squeeze._squeeze",
                       "The packing library's error-returning API; use the squeeze package.", -1,
                       kMethods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__squeeze() {
  TRef errors(PyImport_ImportModule("squeeze._errors"));
  if (errors.Object == nullptr) return nullptr;
  PyObject* fromStatus = PyObject_GetAttrString(errors.Object, "from_status");
  if (fromStatus == nullptr) return nullptr;
  Py_XSETREF(g_fromStatus, fromStatus);
  return PyModule_Create(&kModule);
}

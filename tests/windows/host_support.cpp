/*
 * Gives the host tests their footing: loads squeeze.dll and looks up its exports, runs threads,
 * keeps a scratch folder per test, and observes what a call does to the stack, the kept registers
 * and the message box. TSqueezeTest builds on THostTest: the folder is made first, then the
 * library is loaded, and teardown goes the other way. For a fatal error, RecordMessageBoxes swaps
 * the library's import of MessageBoxA for a function that prints to stderr, and ExpectedMessageBox
 * builds the line a death test looks for there. The register probes depend on the processor: stack
 * bytes on 32-bit x86, register marks on x64.
 */
#include "host_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace host {

// MAKEINTRESOURCEA puts the ordinal in the low word of an otherwise zero pointer, which is how
// GetProcAddress tells an ordinal from a name.
FARPROC ExportByOrdinal(HMODULE module, WORD ordinal) {
  return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// Gives back either a complete set of exports or an empty TSqueeze, so callers need to test Module
// alone. A failed load is also recorded as a test failure, but a non-fatal one: the caller has to
// stop by itself.
TSqueeze LoadSqueeze() {
  TSqueeze dll;
  dll.Module = LoadLibraryA("squeeze.dll");
  if (dll.Module == nullptr) {
    ADD_FAILURE() << "LoadLibraryA(\"squeeze.dll\") failed with error " << GetLastError();
    return {};
  }
  dll.ReadHeaderEx = As<TReadHeaderExFn>(GetProcAddress(dll.Module, "PACK_DLL_ReadHeaderEx"));
  dll.Decompress = As<TDecompressFn>(GetProcAddress(dll.Module, "PACK_DLL_Decompress"));
  dll.Compress = As<TCompressFn>(GetProcAddress(dll.Module, "PACK_DLL_Compress"));
  dll.ReadHeaderExByOrdinal = As<TReadHeaderExFn>(ExportByOrdinal(dll.Module, 1));
  dll.DecompressByOrdinal = As<TDecompressFn>(ExportByOrdinal(dll.Module, 2));
  dll.CompressByOrdinal = As<TCompressFn>(ExportByOrdinal(dll.Module, 3));
  // Loaded with squeeze.dll, which imports from it.
  if (HMODULE checksum = GetModuleHandleA("checksum.dll"); checksum != nullptr)
    dll.Checksum = As<TChecksumFn>(GetProcAddress(checksum, "CRC32_Calc"));
  const bool complete = dll.ReadHeaderEx && dll.Decompress && dll.Compress &&
                        dll.ReadHeaderExByOrdinal && dll.DecompressByOrdinal &&
                        dll.CompressByOrdinal && dll.Checksum;
  // The caller gets an empty structure and could not unload the module later, so it is released
  // here.
  if (!complete) {
    ADD_FAILURE() << "an export of squeeze.dll or checksum.dll is missing";
    FreeLibrary(dll.Module);
    return {};
  }
  return dll;
}

// After a failed load there is nothing to free and the call does nothing. Clearing the structure
// drops function pointers into unmapped code and makes a second call harmless.
void UnloadSqueeze(TSqueeze& dll) {
  if (dll.Module != nullptr) {
    EXPECT_TRUE(FreeLibrary(dll.Module));
  }
  dll = {};
}

// Lays out a count word, a length word and then the characters with their terminator, so Get's
// text has its length just before it. The size is rounded up to whole 4-byte words: "dest" needs 8
// + 4 + 1 = 13 bytes, and (13 + 3) / 4 gives 4 words.
TManagedPath::TManagedPath(const std::string& path, int32_t count)
    : Block((8 + path.size() + 1 + 3) / 4) {
  Block[0] = static_cast<uint32_t>(count);
  Block[1] = static_cast<uint32_t>(path.size());
  std::memcpy(reinterpret_cast<char*>(Block.data()) + 8, path.c_str(), path.size() + 1);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use Exists
// where the difference matters.
std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is closed before it is checked, so that an error in the last flush is seen too. The
// assertion returns from this function only; the calling test goes on unless it checks for itself.
void WriteAll(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

// True for folders as well as files; any failure to get the attributes counts as absent.
bool Exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string HostFolder() {
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  std::string path(name, length);
  return path.substr(0, path.find_last_of('\\'));
}

std::string DataFile(const std::string& name) { return HostFolder() + "\\data\\" + name; }

#if defined(__i386__)

// Pushes the arguments last to first, calls fn and measures how far the stack pointer is from
// where it began. With three arguments 12 bytes are pushed: a callee that pops its own arguments
// leaves 0, one that leaves this to the caller leaves 12. The stack pointer is then restored from
// esi in either case. Only the low byte of eax is taken as the result.
uint32_t BytesLeftOnStack(const void* fn, const std::vector<uint32_t>& args, uint32_t* result) {
  const uint32_t* first = args.data();
  uint32_t count = static_cast<uint32_t>(args.size());
  uint32_t returned, left;
  // esi keeps the stack pointer of before the pushes; ebx and edi survive
  // the call by the calling convention of both kinds of function.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%ebx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%edi\n\t"
      "movl %%esi, %%edx\n\t"
      "subl %%esp, %%edx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(returned), "=d"(left), "+c"(count)
      : "b"(first), "D"(fn)
      : "esi", "memory", "cc");
  *result = returned & 0xFF;
  return left;
}

#elif defined(__x86_64__)

namespace {

// What the probe finds after the call: the result, then the registers in
// the order of the marks.
struct RegistersAfterCall {
  // The assembly writes to fixed offsets: Result at 0, General at 8, Vector at 72. Reordering or
  // resizing a field means changing those offsets too.
  uint64_t Result;
  uint64_t General[8];
  uint64_t Vector[10][2];
};

}  // namespace

// The marks: rbx, rbp, rdi, rsi, r12 to r15, then xmm6 to xmm15.
extern "C" {
// A const object has internal linkage in C++ unless declared extern first; the assembly needs the
// symbol by name.
extern const uint64_t host_probe_marks[28];
const uint64_t host_probe_marks[28] = {
    0x5B5B00000000B0B0, 0x5B5B00000001B1B1, 0x5B5B00000002B2B2, 0x5B5B00000003B3B3,
    0x5B5B00000004B4B4, 0x5B5B00000005B5B5, 0x5B5B00000006B6B6, 0x5B5B00000007B7B7,
    0x7C7C00000006C0C0, 0x7D7D00000006D0D0, 0x7C7C00000007C1C1, 0x7D7D00000007D1D1,
    0x7C7C00000008C2C2, 0x7D7D00000008D2D2, 0x7C7C00000009C3C3, 0x7D7D00000009D3D3,
    0x7C7C0000000AC4C4, 0x7D7D0000000AD4D4, 0x7C7C0000000BC5C5, 0x7D7D0000000BD5D5,
    0x7C7C0000000CC6C6, 0x7D7D0000000CD6D6, 0x7C7C0000000DC7C7, 0x7D7D0000000DD7D7,
    0x7C7C0000000EC8C8, 0x7D7D0000000ED8D8, 0x7C7C0000000FC9C9, 0x7D7D0000000FD9D9};
// Reads three arguments whatever fn takes, so args must have three readable entries. The return
// address, eight pushes and the 200-byte frame make 272 bytes, a multiple of 16, which keeps the
// stack aligned at the call. The pointer `after` waits in the frame because r8 is reloaded with
// the third argument.
void host_probe_call(const void* fn, const uint64_t* args, RegistersAfterCall* after);
}

// host_probe_call(fn, args, after), itself of the x64 convention: it keeps
// the caller's registers on its stack, puts the marks in, calls fn with 32
// bytes of home space and the stack 16-byte aligned, writes what it finds
// to *after and gives the caller its registers back. Frame: home space at
// 0, `after` at 32, the caller's xmm6 to xmm15 from 40.
asm(R"(
    .text
    .p2align 4
    .globl host_probe_call
    .def host_probe_call; .scl 2; .type 32; .endef
    .seh_proc host_probe_call
host_probe_call:
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $200, %rsp
    .seh_stackalloc 200
    .seh_endprologue
    movq %r8, 32(%rsp)
    movdqu %xmm6, 40(%rsp)
    movdqu %xmm7, 56(%rsp)
    movdqu %xmm8, 72(%rsp)
    movdqu %xmm9, 88(%rsp)
    movdqu %xmm10, 104(%rsp)
    movdqu %xmm11, 120(%rsp)
    movdqu %xmm12, 136(%rsp)
    movdqu %xmm13, 152(%rsp)
    movdqu %xmm14, 168(%rsp)
    movdqu %xmm15, 184(%rsp)
    movq %rcx, %rax
    movq (%rdx), %rcx
    movq 16(%rdx), %r8
    movq 8(%rdx), %rdx
    leaq host_probe_marks(%rip), %r11
    movq 0(%r11), %rbx
    movq 8(%r11), %rbp
    movq 16(%r11), %rdi
    movq 24(%r11), %rsi
    movq 32(%r11), %r12
    movq 40(%r11), %r13
    movq 48(%r11), %r14
    movq 56(%r11), %r15
    movdqu 64(%r11), %xmm6
    movdqu 80(%r11), %xmm7
    movdqu 96(%r11), %xmm8
    movdqu 112(%r11), %xmm9
    movdqu 128(%r11), %xmm10
    movdqu 144(%r11), %xmm11
    movdqu 160(%r11), %xmm12
    movdqu 176(%r11), %xmm13
    movdqu 192(%r11), %xmm14
    movdqu 208(%r11), %xmm15
    callq *%rax
    movq 32(%rsp), %r11
    movq %rax, 0(%r11)
    movq %rbx, 8(%r11)
    movq %rbp, 16(%r11)
    movq %rdi, 24(%r11)
    movq %rsi, 32(%r11)
    movq %r12, 40(%r11)
    movq %r13, 48(%r11)
    movq %r14, 56(%r11)
    movq %r15, 64(%r11)
    movdqu %xmm6, 72(%r11)
    movdqu %xmm7, 88(%r11)
    movdqu %xmm8, 104(%r11)
    movdqu %xmm9, 120(%r11)
    movdqu %xmm10, 136(%r11)
    movdqu %xmm11, 152(%r11)
    movdqu %xmm12, 168(%r11)
    movdqu %xmm13, 184(%r11)
    movdqu %xmm14, 200(%r11)
    movdqu %xmm15, 216(%r11)
    movdqu 40(%rsp), %xmm6
    movdqu 56(%rsp), %xmm7
    movdqu 72(%rsp), %xmm8
    movdqu 88(%rsp), %xmm9
    movdqu 104(%rsp), %xmm10
    movdqu 120(%rsp), %xmm11
    movdqu 136(%rsp), %xmm12
    movdqu 152(%rsp), %xmm13
    movdqu 168(%rsp), %xmm14
    movdqu 184(%rsp), %xmm15
    addq $200, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    retq
    .seh_endproc
)");

std::vector<std::string> KeptRegistersChangedBy(const void* fn, const std::vector<uint64_t>& args,
                                                uint32_t* result) {
  // Missing arguments are passed as zero; those after the third are dropped.
  uint64_t three[3] = {};
  std::copy_n(args.begin(), std::min<size_t>(args.size(), 3), three);
  RegistersAfterCall after{};
  host_probe_call(fn, three, &after);
  static const char* const kGeneral[] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
  std::vector<std::string> changed;
  for (int i = 0; i < 8; ++i)
    if (after.General[i] != host_probe_marks[i]) changed.push_back(kGeneral[i]);
  // The vector marks follow the eight general ones, two per register: for i = 2, xmm8 is compared
  // with marks 12 and 13. A change in either half counts.
  for (int i = 0; i < 10; ++i)
    if (after.Vector[i][0] != host_probe_marks[8 + 2 * i] || after.Vector[i][1] != host_probe_marks[9 + 2 * i])
      changed.push_back("xmm" + std::to_string(6 + i));
  *result = static_cast<uint32_t>(after.Result & 0xFF);
  return changed;
}

#endif

namespace {

// The module whose addresses WithAddressChecked recognises. It must be set before a recorded
// message box can appear, since InImage reads the headers through it.
HMODULE g_recorded = nullptr;

// The message shows a code address as 32 bits: on x64 its low 32 bits.
bool InImage(HMODULE module, uint32_t address) {
  const auto base = reinterpret_cast<uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // One unsigned comparison covers both ends: an address below the base wraps round to a large
  // number. With base 0x10000000 and size 0x5000, 0x10001234 gives 0x1234 and is inside, while
  // 0x0FFFFFFF gives 0xFFFFFFFF and is not.
  return address - static_cast<uint32_t>(base) < nt->OptionalHeader.SizeOfImage;
}

// The code address at the end of the message varies with the build and the
// load address: it is shown as a placeholder when it lies in squeeze.dll.
std::string WithAddressChecked(std::string text) {
  const size_t at = text.rfind(" at ");
  // Exactly eight characters must follow " at "; together with the digit check below, this means
  // stoul cannot throw or overflow. Text of another shape is returned unchanged and so fails to
  // match the expected line.
  if (at == std::string::npos || text.size() != at + 4 + 8) return text;
  const std::string digits = text.substr(at + 4);
  if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return text;
  const auto address = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
  if (!InImage(g_recorded, address)) return text;
  return text.substr(0, at + 4) + "<address in squeeze.dll>";
}

// Stands in for MessageBoxA, so its signature and calling convention must be the same. It returns
// at once, as if OK were pressed, and flushes because the process is about to end.
int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::fprintf(stderr, "message box: owner %lu, type %u, caption \"%s\", text \"%s\"\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(owner)), type,
               caption ? caption : "(null)", WithAddressChecked(text ? text : "(null)").c_str());
  std::fflush(stderr);
  return IDOK;
}

// Changes the slot in this module's import table through which it calls the function; other
// modules keep the real one. Returns false if there is no such import by name.
bool RedirectImport(HMODULE module, const char* dll, const char* function, const void* target) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    // The two tables run in parallel. The loader has overwritten this one with addresses, so names
    // can be read only from the other.
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal holds a number here, not the offset of a name.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection;
      // The import table may be read-only once loaded, so the page is made writable for the one
      // store and then gets its old protection back.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      slots->u1.Function = static_cast<decltype(slots->u1.Function)>(reinterpret_cast<uintptr_t>(target));
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

// Call after loading and before the call expected to fail. If the import is not found, a line on
// stderr says so and the real message box stays in place.
void RecordMessageBoxes(HMODULE squeeze) {
  g_recorded = squeeze;
  if (!RedirectImport(squeeze, "user32.dll", "MessageBoxA", reinterpret_cast<const void*>(&RecordMessageBox))) {
    std::fprintf(stderr, "squeeze.dll does not import MessageBoxA from user32.dll\n");
    std::fflush(stderr);
  }
}

std::string ExpectedMessageBox(uint32_t number) {
  char text[64];
  // The number is padded to three places, so error 2 has three spaces before it in all. The
  // wording must stay in step with RecordMessageBox and its placeholder.
  std::snprintf(text, sizeof text, "Runtime error %3u at <address in squeeze.dll>", number);
  return std::string("message box: owner 0, type 0, caption \"Error\", text \"") + text + "\"";
}

// Body is in place before the thread is created, as Run may start at once. The thread keeps a
// pointer to this object, which must therefore neither move nor go away before Join.
TThread::TThread(std::function<void()> body) : Body(std::move(body)) {
  Handle = CreateThread(nullptr, 0, &TThread::Run, this, 0, nullptr);
  if (Handle == nullptr) ADD_FAILURE() << "CreateThread failed with error " << GetLastError();
}

DWORD WINAPI TThread::Run(void* self) {
  static_cast<TThread*>(self)->Body();
  return 0;
}

// Does nothing if the thread was not created or has already been joined.
void TThread::Join() {
  if (Handle == nullptr) return;
  WaitForSingleObject(Handle, INFINITE);
  CloseHandle(Handle);
  Handle = nullptr;
}

void THostTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have slashes in their names, which would be read as folder separators.
  for (char& c : name)
    if (c == '/') c = '_';
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  Folder = std::string(temp) + "squeeze-host-" + name;
  // Clears what an interrupted earlier run left behind. The call is virtual: in a TSqueezeTest it
  // reaches that class's TearDown, which relies on Dll being empty before the library is loaded.
  TearDown();
  ASSERT_TRUE(CreateDirectoryA(Folder.c_str(), nullptr)) << Folder << ": error " << GetLastError();
}

void THostTest::TearDown() {
  namespace fs = std::filesystem;
  // Errors are ignored, so a folder that is not there is no failure.
  std::error_code ignored;
  // Read-only files are made writable first, so that they can be removed.
  for (fs::recursive_directory_iterator it(Folder, ignored), end; !ignored && it != end; it.increment(ignored))
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(Folder, ignored);
}

void TSqueezeTest::SetUp() {
  THostTest::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
  // here before going on.
  if (HasFatalFailure()) return;
  Dll = LoadSqueeze();
  ASSERT_NE(Dll.Module, nullptr);
}

// GoogleTest runs this even when SetUp failed; UnloadSqueeze then finds no module and only the
// folder is removed.
void TSqueezeTest::TearDown() {
  UnloadSqueeze(Dll);
  THostTest::TearDown();
}

}  // namespace host

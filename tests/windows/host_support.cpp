#include "host_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace host {

FARPROC ExportByOrdinal(HMODULE module, WORD ordinal) {
  return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

Squeeze LoadSqueeze() {
  Squeeze dll;
  dll.Module = LoadLibraryA("squeeze.dll");
  if (dll.Module == nullptr) {
    ADD_FAILURE() << "LoadLibraryA(\"squeeze.dll\") failed with error " << GetLastError();
    return {};
  }
  dll.ReadHeaderEx = As<ReadHeaderExFn>(GetProcAddress(dll.Module, "PACK_DLL_ReadHeaderEx"));
  dll.Decompress = As<DecompressFn>(GetProcAddress(dll.Module, "PACK_DLL_Decompress"));
  dll.Compress = As<CompressFn>(GetProcAddress(dll.Module, "PACK_DLL_Compress"));
  dll.ReadHeaderExByOrdinal = As<ReadHeaderExFn>(ExportByOrdinal(dll.Module, 1));
  dll.DecompressByOrdinal = As<DecompressFn>(ExportByOrdinal(dll.Module, 2));
  dll.CompressByOrdinal = As<CompressFn>(ExportByOrdinal(dll.Module, 3));
  // Loaded with squeeze.dll, which imports from it.
  if (HMODULE checksum = GetModuleHandleA("checksum.dll"); checksum != nullptr)
    dll.Checksum = As<ChecksumFn>(GetProcAddress(checksum, "CRC32_Calc"));
  const bool complete = dll.ReadHeaderEx && dll.Decompress && dll.Compress &&
                        dll.ReadHeaderExByOrdinal && dll.DecompressByOrdinal &&
                        dll.CompressByOrdinal && dll.Checksum;
  if (!complete) {
    ADD_FAILURE() << "an export of squeeze.dll or checksum.dll is missing";
    FreeLibrary(dll.Module);
    return {};
  }
  return dll;
}

void UnloadSqueeze(Squeeze& dll) {
  if (dll.Module != nullptr) {
    EXPECT_TRUE(FreeLibrary(dll.Module));
  }
  dll = {};
}

ManagedPath::ManagedPath(const std::string& path, int32_t count)
    : block_((8 + path.size() + 1 + 3) / 4) {
  block_[0] = static_cast<uint32_t>(count);
  block_[1] = static_cast<uint32_t>(path.size());
  std::memcpy(reinterpret_cast<char*>(block_.data()) + 8, path.c_str(), path.size() + 1);
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

bool Exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string HostFolder() {
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  std::string path(name, length);
  return path.substr(0, path.find_last_of('\\'));
}

std::string DataFile(const std::string& name) { return HostFolder() + "\\data\\" + name; }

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

namespace {

HMODULE g_recorded = nullptr;

bool InImage(HMODULE module, uint32_t address) {
  const auto base = reinterpret_cast<uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
}

// The code address at the end of the message varies with the build and the
// load address: it is shown as a placeholder when it lies in squeeze.dll.
std::string WithAddressChecked(std::string text) {
  const size_t at = text.rfind(" at ");
  if (at == std::string::npos || text.size() != at + 4 + 8) return text;
  const std::string digits = text.substr(at + 4);
  if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return text;
  const auto address = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
  if (!InImage(g_recorded, address)) return text;
  return text.substr(0, at + 4) + "<address in squeeze.dll>";
}

int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::fprintf(stderr, "message box: owner %lu, type %u, caption \"%s\", text \"%s\"\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(owner)), type,
               caption ? caption : "(null)", WithAddressChecked(text ? text : "(null)").c_str());
  std::fflush(stderr);
  return IDOK;
}

bool RedirectImport(HMODULE module, const char* dll, const char* function, const void* target) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      slots->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(target));
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

void RecordMessageBoxes(HMODULE squeeze) {
  g_recorded = squeeze;
  if (!RedirectImport(squeeze, "user32.dll", "MessageBoxA", reinterpret_cast<const void*>(&RecordMessageBox))) {
    std::fprintf(stderr, "squeeze.dll does not import MessageBoxA from user32.dll\n");
    std::fflush(stderr);
  }
}

std::string ExpectedMessageBox(uint32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %3u at <address in squeeze.dll>", number);
  return std::string("message box: owner 0, type 0, caption \"Error\", text \"") + text + "\"";
}

Thread::Thread(std::function<void()> body) : body_(std::move(body)) {
  handle_ = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
  if (handle_ == nullptr) ADD_FAILURE() << "CreateThread failed with error " << GetLastError();
}

DWORD WINAPI Thread::Run(void* self) {
  static_cast<Thread*>(self)->body_();
  return 0;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
}

void HostTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  dir_ = std::string(temp) + "squeeze-host-" + name;
  TearDown();
  ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_ << ": error " << GetLastError();
}

void HostTest::TearDown() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Read-only files are made writable first, so that they can be removed.
  for (fs::recursive_directory_iterator it(dir_, ignored), end; !ignored && it != end; it.increment(ignored))
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(dir_, ignored);
}

void SqueezeTest::SetUp() {
  HostTest::SetUp();
  if (HasFatalFailure()) return;
  dll_ = LoadSqueeze();
  ASSERT_NE(dll_.Module, nullptr);
}

void SqueezeTest::TearDown() {
  UnloadSqueeze(dll_);
  HostTest::TearDown();
}

}  // namespace host

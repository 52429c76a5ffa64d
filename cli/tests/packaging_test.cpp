// What `cmake --install` and `cpack -G DEB` deliver: the versioned
// libraries, headers, program, manual page, CMake package and pkg-config
// files, and a C host built against them both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "subprocess.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::RunResult;

// Splits at any run of whitespace, so the newline that ends a command's output vanishes. Blank
// text gives an empty vector, on which the callers' at(0) throws and fails the test.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Files and links below root, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> names;
  // The iterator lists a symlinked directory but does not descend into it. is_directory() follows
  // links, so the is_symlink() test is what keeps such a link in the set. Empty directories leave
  // no trace.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory() || entry.is_symlink())
      names.insert(entry.path().lexically_relative(root).string());
  return names;
}

// The result is relative to the install prefix: with LIBDIR "lib", Lib("libsqueeze.so") is
// "lib/libsqueeze.so". It can thus be compared with FilesBelow directly, while opening the file
// needs InPrefix around it.
std::string Lib(const std::string& name) { return std::string(LIBDIR) + "/" + name; }

// SetUp runs anew for each test, so every test works on its own fresh install and sample file.
class Installed : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    prefix_ = Path("prefix");
    // --prefix overrides the prefix chosen at configure time, which keeps the install inside the
    // temporary directory. A fatal failure here makes gtest skip the test body.
    const RunResult r = test::Run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    test::WriteFile(Path("sample.txt"), "a sample text for the installed squeeze, packed and back\n");
  }
  std::string InPrefix(const std::string& relative) const { return prefix_ + "/" + relative; }
  // Runs a host with no help from the environment to find the libraries.
  static RunResult RunHost(std::vector<std::string> argv) {
    test::RunOptions options;
    // An inherited LD_LIBRARY_PATH could supply the libraries and hide a missing or wrong runpath.
    options.Unset = {"LD_LIBRARY_PATH"};
    return test::Run(std::move(argv), options);
  }
  std::string prefix_;
};

TEST_F(Installed, EverythingLandsUnderThePrefix) {
  const std::set<std::string> expected = {
      BINDIR "/squeeze",
      Lib("libsqueeze.so"),
      Lib("libsqueeze.so.1"),
      Lib("libsqueeze.so." SQUEEZE_VERSION),
      Lib("libchecksum.so"),
      Lib("libchecksum.so.1"),
      Lib("libchecksum.so." SQUEEZE_VERSION),
      INCLUDEDIR "/squeeze/squeeze.h",
      INCLUDEDIR "/squeeze/checksum.h",
      INCLUDEDIR "/squeeze/api.h",
      MANDIR "/man1/squeeze.1",
      Lib("cmake/squeeze/squeezeConfig.cmake"),
      Lib("cmake/squeeze/squeezeConfigVersion.cmake"),
      Lib("cmake/squeeze/squeezeTargets.cmake"),
      Lib("cmake/squeeze/squeezeTargets-" BUILD_TYPE ".cmake"),
      Lib("pkgconfig/squeeze.pc"),
      Lib("pkgconfig/squeeze-checksum.pc"),
      DOCDIR "/examples/roundtrip.c",
      DOCDIR "/examples/CMakeLists.txt",
  };
  // The sets must be equal, so a newly installed file fails the test just as a missing one does,
  // until it is added above.
  EXPECT_EQ(FilesBelow(prefix_), expected);
  for (const char* lib : {"libsqueeze", "libchecksum"}) {
    const std::string base = InPrefix(Lib(lib));
    // read_symlink returns the stored text, so this also requires bare file names as targets: .so
    // points to .so.1, and .so.1 to the full version. Absolute targets would break once the tree
    // is moved.
    EXPECT_EQ(fs::read_symlink(base + ".so"), std::string(lib) + ".so.1");
    EXPECT_EQ(fs::read_symlink(base + ".so.1"), std::string(lib) + ".so." SQUEEZE_VERSION);
    const RunResult dynamic = test::Run({"readelf", "-d", base + ".so." SQUEEZE_VERSION});
    // The soname is what a linked program records and the loader later looks for, so it has to
    // match the .so.1 link.
    EXPECT_NE(dynamic.Out.find("Library soname: [" + std::string(lib) + ".so.1]"),
              std::string::npos)
        << dynamic.Out;
  }
  // libsqueeze finds libchecksum beside itself, the program finds both.
  EXPECT_NE(test::Run({"readelf", "-d", InPrefix(Lib("libsqueeze.so.1"))}).Out.find("runpath: [$ORIGIN]"),
            std::string::npos);
  // The loader replaces $ORIGIN with the directory of the binary itself. Only the start is
  // matched, because the rest depends on LIBDIR.
  EXPECT_NE(test::Run({"readelf", "-d", InPrefix(BINDIR "/squeeze")}).Out.find("runpath: [$ORIGIN/../"),
            std::string::npos);
}

TEST_F(Installed, ProgramRunsFromThePrefix) {
  const std::string squeeze = InPrefix(BINDIR "/squeeze");
  EXPECT_EQ(RunHost({squeeze, "--version"}).Out, "squeeze " SQUEEZE_VERSION "\n");
  // No output name is given; the unpack step below relies on the default, the input name plus
  // ".sqz".
  const RunResult packed = RunHost({squeeze, "pack", Path("sample.txt")});
  ASSERT_EQ(packed.Status, 0) << packed.Err;
  const RunResult unpacked = RunHost({squeeze, "unpack", "-o", Path("back.txt"), Path("sample.txt.sqz")});
  ASSERT_EQ(unpacked.Status, 0) << unpacked.Err;
  EXPECT_EQ(test::ReadFile(Path("back.txt")), test::ReadFile(Path("sample.txt")));
}

// Both checks are non-fatal, so a bad run reports its exit status and its output together.
void ExpectRoundTrip(const RunResult& r) {
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("identical to the original"), std::string::npos) << r.Out;
}

TEST_F(Installed, ExampleBuildsWithFindPackage) {
  const std::string build = Path("example-build");
  const RunResult configured =
      test::Run({CMAKE_COMMAND, "-S", InPrefix(DOCDIR "/examples"), "-B", build, "-G", GENERATOR,
           "-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" C_COMPILER,
           "-DCMAKE_PREFIX_PATH=" + prefix_});
  ASSERT_EQ(configured.Status, 0) << configured.Out << configured.Err;
  const RunResult built = test::Run({CMAKE_COMMAND, "--build", build});
  ASSERT_EQ(built.Status, 0) << built.Out << built.Err;
  ExpectRoundTrip(RunHost({build + "/roundtrip", Path("sample.txt")}));
}

TEST_F(Installed, ExampleBuildsWithPkgConfig) {
  test::RunOptions options;
  // pkg-config searches this path before its default directories, so a squeeze.pc installed
  // system-wide does not win.
  options.Set = {"PKG_CONFIG_PATH=" + InPrefix(Lib("pkgconfig"))};
  const RunResult flags = test::Run({"pkg-config", "--cflags", "--libs", "squeeze"}, options);
  ASSERT_EQ(flags.Status, 0) << flags.Err;
  EXPECT_NE(flags.Out.find("-lsqueeze"), std::string::npos);
  EXPECT_NE(flags.Out.find("-lchecksum"), std::string::npos);
  const RunResult libdir = test::Run({"pkg-config", "--variable=libdir", "squeeze"}, options);
  ASSERT_EQ(libdir.Status, 0);
  // canonical() resolves links and ".." on both sides, so two spellings of one directory compare
  // equal. It throws if the directory does not exist.
  const auto dir = fs::canonical(Words(libdir.Out).at(0));
  EXPECT_EQ(dir, fs::canonical(InPrefix(LIBDIR)));

  // The rpath is needed because RunHost removes LD_LIBRARY_PATH. The pkg-config flags are appended
  // after the source file, since a linker may drop a library named before the code that uses it.
  std::vector<std::string> compile{C_COMPILER, InPrefix(DOCDIR "/examples/roundtrip.c"), "-o",
                                   Path("roundtrip"), "-Wl,-rpath," + dir.string()};
  for (const std::string& w : Words(flags.Out)) compile.push_back(w);
  const RunResult built = test::Run(compile);
  ASSERT_EQ(built.Status, 0) << built.Out << built.Err;
  ExpectRoundTrip(RunHost({Path("roundtrip"), Path("sample.txt")}));
}

TEST_F(Installed, DebianPackageHoldsTheSameFiles) {
  const std::string out = Path("package");
  const RunResult packed = test::Run({CPACK_COMMAND, "-G", "DEB", "--config",
                                BUILD_DIR "/CPackConfig.cmake", "-B", out});
  ASSERT_EQ(packed.Status, 0) << packed.Out << packed.Err;
  // For example, version 1.2.3 on amd64 gives squeeze_1.2.3_amd64.deb.
  const std::string deb = out + "/squeeze_" SQUEEZE_VERSION "_" + Words(test::Run({"dpkg", "--print-architecture"}).Out).at(0) + ".deb";
  ASSERT_TRUE(test::Exists(deb)) << packed.Out;

  const std::string root = Path("root");
  // -x only extracts the files, without installing the package or needing root rights.
  ASSERT_EQ(test::Run({"dpkg-deb", "-x", deb, root}).Status, 0);
  // Both sets are relative to their own root, so the package's /usr and the test prefix drop out
  // of the comparison.
  EXPECT_EQ(FilesBelow(root + "/usr"), FilesBelow(prefix_));
  EXPECT_EQ(Words(test::Run({"dpkg-deb", "-f", deb, "Package"}).Out), std::vector<std::string>{"squeeze"});
  EXPECT_NE(test::Run({"dpkg-deb", "-f", deb, "Depends"}).Out.find("libc6"), std::string::npos);
  // Unpacked anywhere, the program still finds its libraries.
  EXPECT_EQ(RunHost({root + "/usr/" BINDIR "/squeeze", "--version"}).Out,
            "squeeze " SQUEEZE_VERSION "\n");
}

}  // namespace

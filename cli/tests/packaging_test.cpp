// What `cmake --install` and `cpack -G DEB` deliver: the versioned
// libraries, headers, program with its other names, manual page, CMake
// package and pkg-config files, each package's copyright and changelog,
// a C host built against them both ways, and the three Debian packages
// with their dependencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "subprocess.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::TRunResult;

// Splits at runs of white space, so the line end of a command's output disappears: "a  b\n" gives
// {"a", "b"}. Blank text gives an empty vector, on which the callers' at(0) throws and so fails
// the test.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Files and links below root, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> names;
  // The iterator does not descend into linked folders, and is_directory() looks through a link, so
  // without the is_symlink() test a link to a folder would go unlisted. Empty folders do not show
  // up at all.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory() || entry.is_symlink())
      names.insert(entry.path().lexically_relative(root).string());
  return names;
}

// Relative to the prefix, so that one spelling serves the installed tree through InPrefix and the
// packages' trees below "usr".
std::string Lib(const std::string& name) { return std::string(LIBDIR) + "/" + name; }

// The documentation folder of each package, beside the tool's (DOCDIR).
std::string Doc(const std::string& package, const std::string& name) {
  return (fs::path(DOCDIR).parent_path() / package / name).string();
}

#ifdef PYTHON_PACKAGE_DIR
// With the Python package built there is a fourth Debian package. This list drives the expected
// documentation files and every loop over the packages, so a package added to the build has to be
// added here too.
const char* const kPackages[] = {"libsqueeze1", "libsqueeze-dev", "squeeze", "python3-squeeze"};
// The Python package's files, in its folder.
const char* const kPythonFiles[] = {"__init__.py", "_errors.py", "_squeeze.pyi", "py.typed",
                                    PYTHON_EXTENSION};
#else
const char* const kPackages[] = {"libsqueeze1", "libsqueeze-dev", "squeeze"};
#endif

// The tool's other names and the manual page under them: link, target.
const std::pair<std::string, std::string> kToolLinks[] = {
    {BINDIR "/unsqueeze", "squeeze"},
    {BINDIR "/sqzcat", "squeeze"},
    {MANDIR "/man1/unsqueeze.1.gz", "squeeze.1.gz"},
    {MANDIR "/man1/sqzcat.1.gz", "squeeze.1.gz"},
};

// Installs the finished build into a fresh prefix for each test; `cmake --install` builds nothing
// itself, so the build folder must be complete beforehand. A failed install is fatal in SetUp, and
// the test's body is then skipped.
class Installed : public test::TTempDirTest {
 protected:
  void SetUp() override {
    TTempDirTest::SetUp();
    Prefix = Path("prefix");
    const TRunResult r = test::Run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", Prefix});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    // Lies beside the prefix, not in it, so that it does not count among the installed files.
    test::WriteFile(Path("sample.txt"), "a sample text for the installed squeeze, packed and back\n");
  }
  std::string InPrefix(const std::string& relative) const { return Prefix + "/" + relative; }
  // Runs a host with no help from the environment to find the libraries.
  static TRunResult RunHost(std::vector<std::string> argv) {
    test::TRunOptions options;
    // A library path inherited from the caller could lead to other copies of the libraries and
    // hide a missing or wrong run path.
    options.Unset = {"LD_LIBRARY_PATH"};
    return test::Run(std::move(argv), options);
  }
  std::string Prefix;
};

TEST_F(Installed, EverythingLandsUnderThePrefix) {
  // CMake names the targets file of a configuration in lower case, so BUILD_TYPE has to be spelled
  // that way for its entry to match.
  std::set<std::string> expected = {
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
      MANDIR "/man1/squeeze.1.gz",
      Lib("cmake/squeeze/squeezeConfig.cmake"),
      Lib("cmake/squeeze/squeezeConfigVersion.cmake"),
      Lib("cmake/squeeze/squeezeTargets.cmake"),
      Lib("cmake/squeeze/squeezeTargets-" BUILD_TYPE ".cmake"),
      Lib("pkgconfig/squeeze.pc"),
      Lib("pkgconfig/squeeze-checksum.pc"),
      Doc("libsqueeze-dev", "examples/roundtrip.c"),
      Doc("libsqueeze-dev", "examples/pack_list.c"),
      Doc("libsqueeze-dev", "examples/memory_roundtrip.c"),
      Doc("libsqueeze-dev", "examples/CMakeLists.txt"),
  };
  for (const char* package : kPackages) {
    expected.insert(Doc(package, "copyright"));
    expected.insert(Doc(package, "changelog.gz"));
  }
#ifdef PYTHON_PACKAGE_DIR
  for (const char* file : kPythonFiles) expected.insert(PYTHON_PACKAGE_DIR "/" + std::string(file));
#endif
  for (const auto& [link, target] : kToolLinks) {
    expected.insert(link);
    // read_symlink gives the text stored in the link, unresolved. A bare file name is expected,
    // which keeps the link valid wherever the prefix is moved. A missing link throws and fails the
    // test.
    EXPECT_EQ(fs::read_symlink(InPrefix(link)), target) << link;
  }
  // Compares whole sets: a file too many fails as much as a missing one, so each newly installed
  // file needs an entry above.
  EXPECT_EQ(FilesBelow(Prefix), expected);
  for (const char* lib : {"libsqueeze", "libchecksum"}) {
    const std::string base = InPrefix(Lib(lib));
    // The chain is .so to .so.1 to the full version. The linker takes the first name for
    // -lsqueeze, the loader looks for the second.
    EXPECT_EQ(fs::read_symlink(base + ".so"), std::string(lib) + ".so.1");
    EXPECT_EQ(fs::read_symlink(base + ".so.1"), std::string(lib) + ".so." SQUEEZE_VERSION);
    // Reads the real file at the end of the chain. Its soname is what a host records when linked,
    // so it must name the .so.1 link and not the full version.
    const TRunResult dynamic = test::Run({"readelf", "-d", base + ".so." SQUEEZE_VERSION});
    EXPECT_NE(dynamic.Out.find("Library soname: [" + std::string(lib) + ".so.1]"),
              std::string::npos)
        << dynamic.Out;
  }
  // libsqueeze finds libchecksum beside itself, the program finds both.
  EXPECT_NE(test::Run({"readelf", "-d", InPrefix(Lib("libsqueeze.so.1"))}).Out.find("runpath: [$ORIGIN]"),
            std::string::npos);
  // Only the start is compared, as the rest of the path depends on where the library folder lies.
  // $ORIGIN stands for the folder of the program itself, which lets the whole tree move.
  EXPECT_NE(test::Run({"readelf", "-d", InPrefix(BINDIR "/squeeze")}).Out.find("runpath: [$ORIGIN/../"),
            std::string::npos);
}

TEST_F(Installed, ProgramRunsFromThePrefix) {
  const std::string squeeze = InPrefix(BINDIR "/squeeze");
  EXPECT_EQ(RunHost({squeeze, "--version"}).Out, "squeeze " SQUEEZE_VERSION "\n");
  const TRunResult packed = RunHost({squeeze, "pack", Path("sample.txt")});
  ASSERT_EQ(packed.Status, 0) << packed.Err;
  // The packed file appears beside its source with .sqz added. Unpacking goes to a new name, so
  // that the result is compared with an original it did not overwrite.
  const TRunResult unpacked = RunHost({squeeze, "unpack", "-o", Path("back.txt"), Path("sample.txt.sqz")});
  ASSERT_EQ(unpacked.Status, 0) << unpacked.Err;
  EXPECT_EQ(test::ReadFile(Path("back.txt")), test::ReadFile(Path("sample.txt")));
}

#ifdef PYTHON_PACKAGE_DIR
// The installed Python package loads the libraries of its own prefix.
TEST_F(Installed, PythonPackageRunsFromThePrefix) {
  test::TRunOptions options;
  options.Unset = {"LD_LIBRARY_PATH"};
  // Python looks for a package's folder inside the entries of PYTHONPATH, hence the parent of the
  // package's own folder.
  options.Set = {"PYTHONPATH=" + InPrefix(PYTHON_PACKAGE_DIR "/..")};
  // The script checks a round trip in memory, then prints two lines: the file the package was
  // imported from, and the path of the first libsqueeze mapped into the process.
  const TRunResult r = test::Run(
      {PYTHON_EXECUTABLE, "-c",
       "import sys, squeeze\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "assert squeeze.decompress(squeeze.compress(data)) == data\n"
       "print(squeeze.__file__)\n"
       "print(next(l.split()[-1] for l in open('/proc/self/maps') if 'libsqueeze.so' in l))\n",
       Path("sample.txt")},
      options);
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  // The kernel lists a mapped library under its real file name, so the .so.1 link is resolved
  // before the comparison.
  EXPECT_EQ(r.Out, InPrefix(PYTHON_PACKAGE_DIR "/__init__.py") + "\n" +
                       fs::canonical(InPrefix(Lib("libsqueeze.so.1"))).string() + "\n");
}
#endif

// Asks for both a zero status and the example's own verdict in its output, so an example that ends
// early without comparing does not pass.
void ExpectRoundTrip(const TRunResult& r) {
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("identical to the original"), std::string::npos) << r.Out;
}

TEST_F(Installed, ExampleBuildsWithFindPackage) {
  const std::string build = Path("example-build");
  // Configures the installed copy of the examples as a project of its own, with this build's
  // generator and compiler. CMAKE_PREFIX_PATH leads find_package to the fresh prefix.
  const TRunResult configured =
      test::Run({CMAKE_COMMAND, "-S", InPrefix(Doc("libsqueeze-dev", "examples")), "-B", build, "-G", GENERATOR,
           "-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" C_COMPILER,
           "-DCMAKE_PREFIX_PATH=" + Prefix});
  ASSERT_EQ(configured.Status, 0) << configured.Out << configured.Err;
  const TRunResult built = test::Run({CMAKE_COMMAND, "--build", build});
  ASSERT_EQ(built.Status, 0) << built.Out << built.Err;
  // CMake gives programs in a build folder a run path to the libraries they link, so this one
  // starts without LD_LIBRARY_PATH.
  ExpectRoundTrip(RunHost({build + "/roundtrip", Path("sample.txt")}));
}

TEST_F(Installed, ExampleBuildsWithPkgConfig) {
  test::TRunOptions options;
  // Searched before pkg-config's default folders, so a squeeze installed on the system is not
  // picked up instead.
  options.Set = {"PKG_CONFIG_PATH=" + InPrefix(Lib("pkgconfig"))};
  const TRunResult flags = test::Run({"pkg-config", "--cflags", "--libs", "squeeze"}, options);
  ASSERT_EQ(flags.Status, 0) << flags.Err;
  EXPECT_NE(flags.Out.find("-lsqueeze"), std::string::npos);
  EXPECT_NE(flags.Out.find("-lchecksum"), std::string::npos);
  const TRunResult libdir = test::Run({"pkg-config", "--variable=libdir", "squeeze"}, options);
  ASSERT_EQ(libdir.Status, 0);
  // Both sides are made canonical because the .pc file may spell the same folder differently.
  const auto dir = fs::canonical(Words(libdir.Out).at(0));
  EXPECT_EQ(dir, fs::canonical(InPrefix(LIBDIR)));

  // The flags from pkg-config serve compiling and linking; the run path is added here so that the
  // program also finds the libraries when it starts.
  std::vector<std::string> compile{C_COMPILER, InPrefix(Doc("libsqueeze-dev", "examples/roundtrip.c")), "-o",
                                   Path("roundtrip"), "-Wl,-rpath," + dir.string()};
  // The flags follow the source file, since a linker that works from left to right takes from a
  // library only what earlier objects still need.
  for (const std::string& w : Words(flags.Out)) compile.push_back(w);
  const TRunResult built = test::Run(compile);
  ASSERT_EQ(built.Status, 0) << built.Out << built.Err;
  ExpectRoundTrip(RunHost({Path("roundtrip"), Path("sample.txt")}));
}

TEST_F(Installed, ManualPageIsCompressedWithoutTimeStamp) {
  const std::string page = InPrefix(MANDIR "/man1/squeeze.1.gz");
  const TRunResult unzipped = test::Run({"gzip", "-dc", page});
  ASSERT_EQ(unzipped.Status, 0) << unzipped.Err;
  // rfind from position 0 can match only at the very start, so this tests how the page begins.
  EXPECT_EQ(unzipped.Out.rfind(".TH SQUEEZE 1 ", 0), 0u) << unzipped.Out.substr(0, 80);
  // Bytes 4 to 7 of a gzip header hold the time stamp, 0 for none.
  EXPECT_EQ(test::ReadFile(page).substr(4, 4), std::string(4, '\0'));
}

// The three Debian packages, built from the same build folder.
class DebianPackages : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check the
    // packaging would go on after a failed install.
    if (HasFatalFailure()) return;
    const std::string out = Path("packages");
    const TRunResult packed =
        test::Run({CPACK_COMMAND, "-G", "DEB", "--config", BUILD_DIR "/CPackConfig.cmake", "-B", out});
    ASSERT_EQ(packed.Status, 0) << packed.Out << packed.Err;
    // The architecture is part of each file name, as in squeeze_VERSION_amd64.deb on an amd64
    // system.
    const std::string arch = Words(test::Run({"dpkg", "--print-architecture"}).Out).at(0);
    for (const char* package : kPackages) {
      Debs[package] = out + "/" + package + "_" SQUEEZE_VERSION "_" + arch + ".deb";
      ASSERT_TRUE(test::Exists(Debs[package])) << packed.Out;
    }
  }
  // The value of one control field, ending in a line break, which is why callers search in it or
  // split it with Words. The lookup in Debs is by operator[], so the method cannot be const.
  std::string Field(const std::string& package, const std::string& field) {
    const TRunResult r = test::Run({"dpkg-deb", "-f", Debs[package], field});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return r.Out;
  }
  // A control file that the package lacks makes dpkg-deb fail and gives an empty string here, the
  // same as an empty file.
  std::string ControlFile(const std::string& package, const std::string& name) {
    const TRunResult r = test::Run({"dpkg-deb", "--info", Debs[package], name});
    return r.Status == 0 ? r.Out : std::string();
  }
  std::map<std::string, std::string> Debs;
};

TEST_F(DebianPackages, TogetherHoldTheInstalledFiles) {
  const std::string root = Path("root");
  std::set<std::string> all;
  for (const char* package : kPackages) {
    // Each package is unpacked twice: into a tree of its own, to see which files it brings, and
    // into a common root that stands for a system with all of them installed.
    const std::string tree = Path(std::string("tree-") + package);
    ASSERT_EQ(test::Run({"dpkg-deb", "-x", Debs[package], tree}).Status, 0);
    ASSERT_EQ(test::Run({"dpkg-deb", "-x", Debs[package], root}).Status, 0);
    for (const std::string& name : FilesBelow(tree + "/usr")) {
      // insert reports false for a name already there, that is, one brought by an earlier package;
      // dpkg refuses to install two packages that own the same file.
      EXPECT_TRUE(all.insert(name).second) << name << " is in two packages";
      if (name.find("/doc/") != std::string::npos) {
        // The slashes on both sides keep one package's name from matching inside another's:
        // "/doc/squeeze/" is not found in "/doc/libsqueeze-dev/".
        EXPECT_NE(name.find(std::string("/doc/") + package + "/"), std::string::npos)
            << name << " lies in another package's documentation folder";
      }
    }
  }
  // The packages together must hold exactly what the install delivers, so a file assigned to no
  // package fails here.
  EXPECT_EQ(all, FilesBelow(Prefix));
  // Unpacked anywhere, the program still finds its libraries.
  EXPECT_EQ(RunHost({root + "/usr/" BINDIR "/squeeze", "--version"}).Out,
            "squeeze " SQUEEZE_VERSION "\n");
}

TEST_F(DebianPackages, EachHoldsItsPart) {
  struct TCase {
    std::string Package, File;
  };
  // The versioned names that running programs load belong to libsqueeze1, the plain .so link
  // needed only for linking to libsqueeze-dev.
  const TCase cases[] = {
      {"libsqueeze1", Lib("libsqueeze.so.1")},
      {"libsqueeze1", Lib("libchecksum.so.1")},
      {"libsqueeze-dev", Lib("libsqueeze.so")},
      {"libsqueeze-dev", INCLUDEDIR "/squeeze/api.h"},
      {"libsqueeze-dev", Lib("cmake/squeeze/squeezeConfig.cmake")},
      {"libsqueeze-dev", Lib("pkgconfig/squeeze.pc")},
      {"squeeze", BINDIR "/squeeze"},
      {"squeeze", BINDIR "/sqzcat"},
      {"squeeze", MANDIR "/man1/squeeze.1.gz"},
#ifdef PYTHON_PACKAGE_DIR
      {"python3-squeeze", PYTHON_PACKAGE_DIR "/" PYTHON_EXTENSION},
      {"python3-squeeze", PYTHON_PACKAGE_DIR "/__init__.py"},
#endif
  };
  for (const TCase& c : cases) {
    const TRunResult listed = test::Run({"dpkg-deb", "-c", Debs[c.Package]});
    EXPECT_NE(listed.Out.find("./usr/" + c.File), std::string::npos) << c.Package << ": " << c.File;
  }
}

TEST_F(DebianPackages, DependOnEachOther) {
  const std::string exact = "libsqueeze1 (= " SQUEEZE_VERSION ")";
  // Equality, not a search: the development package depends on the library package of its own
  // version and on nothing else. Splitting into words drops the line end.
  EXPECT_EQ(Words(Field("libsqueeze-dev", "Depends")), Words(exact));
  // A search, because the program's field may list further packages beside this one.
  EXPECT_NE(Field("squeeze", "Depends").find(exact), std::string::npos);
#ifdef PYTHON_PACKAGE_DIR
  EXPECT_NE(Field("python3-squeeze", "Depends").find(exact), std::string::npos);
  EXPECT_NE(Field("python3-squeeze", "Depends").find("python3 (>= "), std::string::npos);
#endif
  EXPECT_NE(Field("libsqueeze1", "Depends").find("libc6"), std::string::npos);
  // The shorter name also covers libsqueeze-dev, so the library package may depend neither on
  // itself nor on the development package.
  EXPECT_EQ(Field("libsqueeze1", "Depends").find("libsqueeze"), std::string::npos);
  for (const char* package : kPackages)
    EXPECT_EQ(Words(Field(package, "Package")), std::vector<std::string>{package});
}

TEST_F(DebianPackages, LibrariesRegisterByTrigger) {
  // dpkg then runs ldconfig itself, and "noawait" means the package does not wait for that to
  // count as configured.
  EXPECT_EQ(ControlFile("libsqueeze1", "triggers"), "activate-noawait ldconfig\n");
  // Each line gives a library's name, its soname version and the dependency that dpkg-shlibdeps
  // writes for programs linked to it.
  EXPECT_EQ(ControlFile("libsqueeze1", "shlibs"),
            "libchecksum 1 libsqueeze1 (>= " SQUEEZE_VERSION ")\n"
            "libsqueeze 1 libsqueeze1 (>= " SQUEEZE_VERSION ")\n");
  // The trigger takes the place of maintainer scripts, so ControlFile must come back empty for all
  // four in each package.
  for (const char* package : kPackages)
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
      EXPECT_EQ(ControlFile(package, script), "") << package << " has a " << script;
}

}  // namespace

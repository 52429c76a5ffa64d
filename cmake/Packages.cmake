# Debian packages through CPack (`cpack -G DEB` in the build folder), one
# per install component:
#   libsqueeze1     libsqueeze.so.1 and libchecksum.so.1, the run-time
#   libsqueeze-dev  headers, development links, CMake and pkg-config files
#   squeeze         the tool, its other names and its manual page
#   python3-squeeze the Python package, where it is built (cmake/Python.cmake)
# Each carries the copyright file and the changelog in its documentation
# folder. The library package registers its libraries by an ldconfig
# trigger and an shlibs file, from which the tool's package takes its
# dependency on it; the development package depends on exactly its
# version.
if(WIN32)
  return()
endif()

set(squeeze_libraries_package libsqueeze${PROJECT_VERSION_MAJOR})
set(squeeze_packaging ${PROJECT_SOURCE_DIR}/packaging)

# The changelog's latest entry names the version that the packages carry.
file(STRINGS ${squeeze_packaging}/changelog squeeze_changelog_head LIMIT_COUNT 1)
if(NOT squeeze_changelog_head MATCHES "^squeeze \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${squeeze_changelog_head}\", "
    "not with an entry for version ${PROJECT_VERSION}")
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${SQUEEZE_GZIP}
          ${squeeze_packaging}/changelog ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${squeeze_packaging}/changelog
  VERBATIM)
add_custom_target(squeeze_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)

set(squeeze_components LIBRARIES DEVELOPMENT TOOL)
if(SQUEEZE_BUILD_PYTHON AND NOT SQUEEZE_PYTHON_BUNDLE)
  list(APPEND squeeze_components PYTHON)
  set(SQUEEZE_PYTHON_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-squeeze)
endif()
foreach(component IN LISTS squeeze_components)
  string(TOLOWER ${component} name)
  install(FILES ${squeeze_packaging}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${SQUEEZE_${component}_DOCDIR} COMPONENT ${name})
endforeach()

set(CPACK_PACKAGE_NAME squeeze)
set(CPACK_PACKAGE_VENDOR "squeeze developers")
set(CPACK_PACKAGE_CONTACT "squeeze developers <squeeze@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
string(TOLOWER "${squeeze_components}" CPACK_COMPONENTS_ALL)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_PROJECT_CONFIG_FILE ${squeeze_packaging}/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${squeeze_packaging}/deb_triggers_only.cmake)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The tool's dependency on the libraries is the component dependency below;
# dpkg-shlibdeps finds them in the build folder and leaves them to it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME ${squeeze_libraries_package})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${squeeze_packaging}/triggers)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION
  "libraries to pack and unpack files with a static Huffman code
The squeeze library packs a file into a packed file (a header with a
checksum of the source, the counts of its byte values and the code bits
of a static Huffman code) and unpacks it again, reading and writing files
by name. The checksum library computes the 32-bit checksum
that packed files carry.
.
This package holds the run-time libraries libsqueeze.so.1 and
libchecksum.so.1.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsqueeze-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS libraries)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "development files for the squeeze packing libraries
The squeeze library packs a file into a packed file and unpacks it again;
the checksum library computes the checksum that packed files carry.
.
This package holds the C headers, the development links, the CMake package
(find_package(squeeze)), the pkg-config files squeeze and squeeze-checksum,
and an example host.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME squeeze)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DEPENDS libraries)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "pack and unpack files with a static Huffman code
squeeze packs files into packed files (FILE.sqz) and unpacks, tests and
lists them, by the habits of gzip: pipes, -d, -c, -l, -t, -k, -r. It is
also installed as unsqueeze (unpack) and sqzcat (unpack to standard
output).")

if(PYTHON IN_LIST squeeze_components)
  # The extension is built for one minor version of CPython.
  set(squeeze_python_minor ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR squeeze_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-squeeze)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${squeeze_python_minor}~), python3 (<< ${Python3_VERSION_MAJOR}.${squeeze_python_next})")
  set(CPACK_COMPONENT_PYTHON_DEPENDS libraries)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python package to pack and unpack files with a static Huffman code
The squeeze package packs and unpacks bytes (compress, decompress) and
files by path or open file (pack_file, unpack_file), reads the headers of
packed files and takes their checksum, over the squeeze library. Failures
are exceptions of one hierarchy, and the interpreter lock is released
while the library works.")
endif()

include(CPack)

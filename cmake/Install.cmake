# Installation and packaging: versioned shared libraries, headers, the
# squeeze program and its manual, a CMake package and pkg-config files,
# and a Debian package through CPack.
include(CMakePackageConfigHelpers)

# Consumers inside this tree use the same names as those of an installed
# package.
add_library(squeeze::squeeze ALIAS squeeze)
add_library(squeeze::checksum ALIAS checksum)

if(NOT WIN32)
  # libsqueeze.so.1.0.0, its soname libsqueeze.so.1 and the development
  # link libsqueeze.so; the same for libchecksum.
  set_target_properties(squeeze checksum PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

set(SQUEEZE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/squeeze)

install(TARGETS squeeze checksum EXPORT squeezeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/squeeze
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT squeezeTargets NAMESPACE squeeze:: DESTINATION ${SQUEEZE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/squeezeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/squeezeConfig.cmake INSTALL_DESTINATION ${SQUEEZE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/squeezeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/squeezeConfig.cmake
  ${PROJECT_BINARY_DIR}/squeezeConfigVersion.cmake DESTINATION ${SQUEEZE_CMAKE_DIR})

# pkg-config files find the prefix from their own place, so that an
# installation can be moved (cmake --install --prefix, DESTDIR, a package).
file(RELATIVE_PATH SQUEEZE_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SQUEEZE_PC_TO_PREFIX "${SQUEEZE_PC_TO_PREFIX}")
foreach(pc squeeze squeeze-checksum)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/examples/roundtrip.c ${PROJECT_SOURCE_DIR}/examples/pack_list.c
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# cpack -G DEB
set(CPACK_PACKAGE_NAME squeeze)
set(CPACK_PACKAGE_VENDOR "squeeze developers")
set(CPACK_PACKAGE_CONTACT "squeeze developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "The squeeze and checksum shared libraries, their C headers, CMake and\npkg-config files, and the squeeze command-line tool.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installation: versioned shared libraries, headers, a CMake package and
# pkg-config files, in three components that become the three Debian
# packages (cmake/Packages.cmake): `libraries` (the run-time libraries by
# their sonames), `development` (headers, development links, CMake and
# pkg-config files, the example) and `tool` (cmake/Tool.cmake).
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

# Each package has its own documentation folder, as Debian wants it.
set(SQUEEZE_LIBRARIES_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libsqueeze${PROJECT_VERSION_MAJOR})
set(SQUEEZE_DEVELOPMENT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libsqueeze-dev)
set(SQUEEZE_TOOL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/squeeze)
set(SQUEEZE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/squeeze)

install(TARGETS squeeze checksum EXPORT squeezeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libraries
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/squeeze
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT squeezeTargets NAMESPACE squeeze:: DESTINATION ${SQUEEZE_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/squeezeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/squeezeConfig.cmake INSTALL_DESTINATION ${SQUEEZE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/squeezeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/squeezeConfig.cmake
  ${PROJECT_BINARY_DIR}/squeezeConfigVersion.cmake DESTINATION ${SQUEEZE_CMAKE_DIR}
  COMPONENT development)

# pkg-config files find the prefix from their own place, so that an
# installation can be moved (cmake --install --prefix, DESTDIR, a package).
file(RELATIVE_PATH SQUEEZE_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SQUEEZE_PC_TO_PREFIX "${SQUEEZE_PC_TO_PREFIX}")
foreach(pc squeeze squeeze-checksum)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/examples/roundtrip.c ${PROJECT_SOURCE_DIR}/examples/pack_list.c
              ${PROJECT_SOURCE_DIR}/examples/memory_roundtrip.c
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${SQUEEZE_DEVELOPMENT_DOCDIR}/examples COMPONENT development)

# GoogleTest for a cross build whose target root has none: built from its
# sources (Debian: googletest) with the cross compiler as part of the build,
# under the target names of the installed package (GTest::gtest_main...),
# which its own build defines too.
set(SQUEEZE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built with the cross compiler (Debian: googletest)")
if(NOT EXISTS ${SQUEEZE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE
      "no GoogleTest sources in ${SQUEEZE_GOOGLETEST_SOURCE} (Debian: googletest)")
  return()
endif()

if(NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${SQUEEZE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Built without the project's warnings.
  set_property(TARGET gtest gtest_main gmock gmock_main PROPERTY COMPILE_OPTIONS "")
endif()
set(GTest_FOUND TRUE)

# What the build makes besides the libraries, the tool and the example.
#
# Tests and benchmarks are for people working on squeeze: by default they
# are built only when squeeze is the top-level project and what they need
# is installed, and the configure says which are off and why. Asked for
# explicitly (-DSQUEEZE_BUILD_TESTS=ON), the tests are an error without
# GoogleTest. The choice is made again at every configure unless it is
# given, so that installing GoogleTest later turns the tests on.
option(SQUEEZE_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

if(WIN32)
  # GoogleTest is not packaged for mingw: tests/windows builds it from its
  # sources.
  set(SQUEEZE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest sources, built with the cross compiler (Debian: googletest)")
  if(EXISTS ${SQUEEZE_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(squeeze_have_gtest TRUE)
  else()
    set(squeeze_have_gtest FALSE)
  endif()
  set(squeeze_gtest_package "googletest, or -DSQUEEZE_GOOGLETEST_SOURCE=its source folder")
else()
  find_package(GTest QUIET)
  set(squeeze_have_gtest ${GTest_FOUND})
  set(squeeze_gtest_package "libgtest-dev and libgmock-dev")
endif()

if(DEFINED SQUEEZE_BUILD_TESTS)
  if(SQUEEZE_BUILD_TESTS AND NOT squeeze_have_gtest)
    message(FATAL_ERROR "SQUEEZE_BUILD_TESTS is ON but GoogleTest was not found. Install it "
      "(Debian: ${squeeze_gtest_package}) or configure with -DSQUEEZE_BUILD_TESTS=OFF.")
  endif()
elseif(NOT PROJECT_IS_TOP_LEVEL)
  set(SQUEEZE_BUILD_TESTS OFF)
  message(STATUS "squeeze: tests off: not the top-level project (-DSQUEEZE_BUILD_TESTS=ON builds them)")
elseif(squeeze_have_gtest)
  set(SQUEEZE_BUILD_TESTS ON)
  message(STATUS "squeeze: tests on (-DSQUEEZE_BUILD_TESTS=OFF leaves them out)")
else()
  set(SQUEEZE_BUILD_TESTS OFF)
  message(STATUS "squeeze: tests off: GoogleTest not found (Debian: ${squeeze_gtest_package})")
endif()

# The benchmark's programs need nothing; its microbenchmarks need Google
# Benchmark.
if(NOT DEFINED SQUEEZE_BUILD_BENCHMARKS)
  set(SQUEEZE_BUILD_BENCHMARKS ${PROJECT_IS_TOP_LEVEL})
endif()
if(SQUEEZE_BUILD_BENCHMARKS AND NOT WIN32)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    message(STATUS "squeeze: benchmarks on, microbenchmarks included")
  else()
    message(STATUS "squeeze: benchmarks on, microbenchmarks off: Google Benchmark not found "
      "(Debian: libbenchmark-dev)")
  endif()
elseif(NOT WIN32 AND NOT PROJECT_IS_TOP_LEVEL)
  message(STATUS "squeeze: benchmarks off: not the top-level project (-DSQUEEZE_BUILD_BENCHMARKS=ON builds them)")
endif()

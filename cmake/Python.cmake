# The Python package (python/), built where CPython's headers are found:
# by default with the interpreter given as Python3_EXECUTABLE, else the
# system's /usr/bin/python3 (whose Debian packages the suite uses), else
# the first on the search path. -DSQUEEZE_BUILD_PYTHON=ON makes a missing
# interpreter or missing headers an error, OFF leaves the package out.
# A cross build leaves it out: the build machine's interpreter cannot load
# an extension for the target.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 3.9 QUIET COMPONENTS Interpreter Development.Module)
endif()

if(CMAKE_CROSSCOMPILING)
  set(SQUEEZE_BUILD_PYTHON OFF)
  set(squeeze_python_why "a cross build")
elseif(DEFINED SQUEEZE_BUILD_PYTHON)
  if(SQUEEZE_BUILD_PYTHON AND NOT Python3_Development.Module_FOUND)
    message(FATAL_ERROR "SQUEEZE_BUILD_PYTHON is ON but no CPython headers were found for "
      "${Python3_EXECUTABLE} (Debian: python3-dev), or configure with -DSQUEEZE_BUILD_PYTHON=OFF.")
  endif()
  set(squeeze_python_why "SQUEEZE_BUILD_PYTHON is OFF")
elseif(Python3_Development.Module_FOUND)
  set(SQUEEZE_BUILD_PYTHON ON)
else()
  set(SQUEEZE_BUILD_PYTHON OFF)
  set(squeeze_python_why "no CPython headers (Debian: python3-dev)")
endif()

if(SQUEEZE_BUILD_PYTHON)
  message(STATUS "squeeze: Python package on, for ${Python3_EXECUTABLE} (${Python3_VERSION})")
  add_subdirectory(python)
else()
  message(STATUS "squeeze: Python package off: ${squeeze_python_why}")
  if(SQUEEZE_BUILD_TESTS)
    # The suite shows as skipped, with the reason, rather than missing.
    add_test(NAME python.suite COMMAND sh -c "echo 'Python package not built: $0'; exit 77"
             "${squeeze_python_why}")
    set_tests_properties(python.suite PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

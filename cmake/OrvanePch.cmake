# Precompiled headers. The standard library, fmt and nlohmann/json take several
# seconds to parse in every source, GoogleTest and gMock several more in every
# test source: each is parsed once per build folder instead. One header set for
# the core libraries (made by orvane_common, reused by the others) and one for
# the tests (made by orvane_test_pch). Only third-party and standard headers go
# in, so a change of the project's own headers rebuilds what it always did.
# Reuse needs the same compiler options: the static libraries share theirs
# (position-independent in the `app` preset), the test programs theirs.
# GCC 12 loses the system-header mark of what it reads from a precompiled
# header: the optimiser's warnings about inlined library code (-Warray-bounds
# on std::string) then reach optimised builds and stop them. So GCC uses them
# in Debug builds (the `asan` preset) only; clang (`libcxx`, `fuzz`) always.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_orvane_pch_default OFF)
else()
  set(_orvane_pch_default ON)
endif()
option(ORVANE_PCH "Precompile the standard, fmt, nlohmann/json and GoogleTest headers"
       ${_orvane_pch_default})

set(ORVANE_PCH_CORE_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(ORVANE_PCH_TEST_HEADERS ${ORVANE_PCH_CORE_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# ccache caches sources compiled with a precompiled header only when told that
# the header's time stamps and macros may be taken as they are.
if(ORVANE_PCH)
  foreach(_lang C CXX)
    if(CMAKE_${_lang}_COMPILER_LAUNCHER MATCHES "ccache" AND
       NOT CMAKE_${_lang}_COMPILER_LAUNCHER MATCHES "CCACHE_SLOPPINESS")
      set(CMAKE_${_lang}_COMPILER_LAUNCHER
          ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
          ${CMAKE_${_lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()

# orvane_core_pch(<static library>...): the core header set, made once by
# orvane_common.
function(orvane_core_pch)
  if(NOT ORVANE_PCH)
    return()
  endif()
  foreach(target ${ARGN})
    if(target STREQUAL "orvane_common")
      target_precompile_headers(${target} PRIVATE ${ORVANE_PCH_CORE_HEADERS})
    else()
      target_precompile_headers(${target} REUSE_FROM orvane_common)
    endif()
  endforeach()
endfunction()

# orvane_test_pch(<test target>...): the test header set, made once by
# orvane_test_pch (tests/CMakeLists.txt).
# A target reusing the header is compiled with the definitions the header was
# made with (fmt's from orvane_common, GoogleTest's own), whether or not its
# own sources need the core or GoogleTest: it takes the same libraries.
function(orvane_test_pch)
  if(ORVANE_PCH)
    foreach(target ${ARGN})
      target_link_libraries(${target} PRIVATE orvane_common GTest::gtest GTest::gmock)
      target_precompile_headers(${target} REUSE_FROM orvane_test_pch)
    endforeach()
  endif()
endfunction()

# libFuzzer build (ORVANE_FUZZ, the `fuzz` preset): every target of the
# project gets the fuzzer's coverage instrumentation, so the fuzz targets of
# tests/fuzz explore the product's own libraries, built from the same lists
# as the product.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ORVANE_FUZZ needs clang (libFuzzer): configure with the `fuzz` preset")
endif()
if(NOT ORVANE_SANITIZE)
  message(WARNING "ORVANE_FUZZ without ORVANE_SANITIZE finds crashes only, no memory errors")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)

# libstdc++ 12 offers <expected> only when the compiler announces C++20
# concepts in full; clang 16 implements what <expected> needs but announces
# an older level.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> value{0}; return *value; }" ORVANE_HAS_STD_EXPECTED)
if(NOT ORVANE_HAS_STD_EXPECTED)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L;-Wno-builtin-macro-redefined>")
endif()

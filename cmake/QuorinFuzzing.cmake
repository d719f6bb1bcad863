# With the fuzz targets on, everything in the build carries the fuzzer's coverage instrumentation,
# not only the harnesses: the fuzzer then sees which paths of the libraries under test an input
# reaches and can work its way into their deeper checks. The harnesses add the fuzzer's own main.
if(QUORIN_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

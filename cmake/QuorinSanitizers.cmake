# Sanitizers apply to everything in the build, so that instrumented and plain code never mix.
if(QUORIN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORIN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORIN_SANITIZE must be empty, address or thread")
endif()

# Fuzz builds trace coverage in every library, not only in the fuzz targets, so that the fuzzers are
# guided by the code they drive.
if(QUORIN_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

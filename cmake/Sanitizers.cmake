# AddressSanitizer and UndefinedBehaviorSanitizer for every target, when TAMRISK_SANITIZE is on.
# Any undefined behaviour stops the program, so a test cannot pass over one. Not the check of a
# call's dynamic type: to check a type it has not cached it opens a pipe, and reports the call as
# wrong when no descriptor is left, as the tests that run out of descriptors on purpose make sure;
# whether a type is cached depends on where the linker put its vtable.
option(TAMRISK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAMRISK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-sanitize=vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, when TAMRISK_SANITIZE_THREAD is on: the worker threads and the output timer.
option(TAMRISK_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(TAMRISK_SANITIZE_THREAD)
  if(TAMRISK_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined.")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz targets need coverage feedback from the code they drive, not only from themselves.
if(TAMRISK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); use the fuzz preset.")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

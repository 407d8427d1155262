# AddressSanitizer and UndefinedBehaviorSanitizer for every target, when TAMRISK_SANITIZE is on.
# Any undefined behaviour stops the program, so a test cannot pass over one.
option(TAMRISK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAMRISK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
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

# Shared compiler settings, linked by every target of the project.
add_library(tamrisk_settings INTERFACE)
target_compile_features(tamrisk_settings INTERFACE cxx_std_20)
target_compile_options(tamrisk_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
  $<$<BOOL:${TAMRISK_WERROR}>:-Werror>)
# GCC 12 at -O3 warns of an overlap inside libstdc++'s operator+ of a literal and a temporary
# string (GCC bug 105329), where there is none; the warning stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tamrisk_settings INTERFACE -Wno-restrict)
endif()

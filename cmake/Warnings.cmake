# Shared compiler settings, linked by every target of the project.
add_library(tamrisk_settings INTERFACE)
target_compile_features(tamrisk_settings INTERFACE cxx_std_20)
target_compile_options(tamrisk_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
  $<$<BOOL:${TAMRISK_WERROR}>:-Werror>)

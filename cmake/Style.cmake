# Style by machine: `format` rewrites the sources with clang-format, `check_format` fails on any
# difference, `tidy` runs clang-tidy (.clang-tidy) over the program's own sources.
find_program(TAMRISK_CLANG_FORMAT clang-format)
find_program(TAMRISK_CLANG_TIDY clang-tidy)
find_program(TAMRISK_RUN_CLANG_TIDY run-clang-tidy)
set(TAMRISK_STYLE_DIRS rtl analysis listing audit net cli app tests bench fuzz)

if(TAMRISK_CLANG_FORMAT)
  set(Sources)
  foreach(Dir IN LISTS TAMRISK_STYLE_DIRS)
    file(GLOB_RECURSE Found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${Dir}/*.cpp ${PROJECT_SOURCE_DIR}/${Dir}/*.h)
    list(APPEND Sources ${Found})
  endforeach()
  add_custom_target(format COMMAND ${TAMRISK_CLANG_FORMAT} -i ${Sources} VERBATIM)
  add_custom_target(check_format COMMAND ${TAMRISK_CLANG_FORMAT} --dry-run -Werror ${Sources} VERBATIM)
endif()

if(TAMRISK_CLANG_TIDY AND TAMRISK_RUN_CLANG_TIDY)
  # Every translation unit of the program's own folders, on all processors; any finding fails.
  add_custom_target(tidy
    COMMAND ${TAMRISK_RUN_CLANG_TIDY} -quiet -p ${PROJECT_BINARY_DIR} -clang-tidy-binary ${TAMRISK_CLANG_TIDY}
            "${PROJECT_SOURCE_DIR}/(rtl|analysis|listing|audit|net|cli|app)/.*\\.cpp$"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
endif()

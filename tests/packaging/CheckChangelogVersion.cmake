cmake_minimum_required(VERSION 3.25)

file(STRINGS "${CHANGELOG}" First LIMIT_COUNT 1)
if(NOT First MATCHES "^tamrisk \\(([^)]+)\\) ")
  message(FATAL_ERROR "first line of ${CHANGELOG} is not an entry: ${First}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog says ${CMAKE_MATCH_1}, the project says ${VERSION}")
endif()

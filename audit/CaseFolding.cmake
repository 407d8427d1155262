# Writes the simple case folding of Unicode's CaseFolding.txt (INPUT) as C++ initialisers to
# OUTPUT: the mappings of status C and S, one code point to one, in the file's order (by code
# point). Run with cmake -P at build time.
file(STRINGS "${INPUT}" Version LIMIT_COUNT 1 REGEX "^# CaseFolding-")
string(REGEX REPLACE "^# " "" Version "${Version}")
file(STRINGS "${INPUT}" Mappings REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
if(NOT Mappings)
  message(FATAL_ERROR "${INPUT} holds no simple case folding")
endif()
set(Text "// Generated from ${INPUT} (${Version}) by audit/CaseFolding.cmake.\n")
foreach(Line IN LISTS Mappings)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" Matched "${Line}")
  string(APPEND Text "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
endforeach()
file(WRITE "${OUTPUT}" "${Text}")

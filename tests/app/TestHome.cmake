# The home folders a window test runs with: made empty before it (-DSTEP=make), and found still
# empty after it (-DSTEP=check), since the program writes nothing.
foreach(Folder home config cache data)
  set(Path "${HOME}/${Folder}")
  if(STEP STREQUAL "make")
    file(REMOVE_RECURSE "${Path}")
    file(MAKE_DIRECTORY "${Path}")
  else()
    file(GLOB_RECURSE Left LIST_DIRECTORIES true "${Path}/*" "${Path}/.*")
    if(Left)
      message(FATAL_ERROR "written into the test's home: ${Left}")
    endif()
  endif()
endforeach()

# The library directory is part of an installation: `cmake --install` puts
# the generated files under share/qel25m. Included by tests/CMakeLists.txt,
# this file adds the test; run with -P, it is the test: it installs the
# build tree into a temporary prefix, compares the four files with the
# generated ones and removes the prefix again.
if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
    set(base "$ENV{TMPDIR}")
  else()
    set(base "/tmp")
  endif()
  string(RANDOM LENGTH 10 tag)
  set(prefix "${base}/qelinst-${tag}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  set(failure "")
  if(NOT rc EQUAL 0)
    set(failure "cmake --install failed (${rc}): ${err}")
  else()
    foreach(name defaults.qel qel.vkx err_msgs.qel sample.def)
      set(installed "${prefix}/share/qel25m/${name}")
      if(NOT EXISTS "${installed}")
        string(APPEND failure "${name} is not installed under share/qel25m; ")
        continue()
      endif()
      execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${installed}" "${LIBDIR}/${name}"
                      RESULT_VARIABLE differs)
      if(NOT differs EQUAL 0)
        string(APPEND failure "the installed ${name} differs from the generated one; ")
      endif()
    endforeach()
  endif()
  file(REMOVE_RECURSE "${prefix}")
  if(failure)
    message(FATAL_ERROR "${failure}")
  endif()
  return()
endif()

add_test(NAME LibraryDirectory.InstalledUnderShareQel25m
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DLIBDIR=${QEL_LIBDIR}
                 -P ${CMAKE_CURRENT_LIST_FILE})

# The C client test (capi.sh): installs the build, compiles and runs a C
# client against the installed header and library, and compares the
# exported C symbols with the header's declarations.
include(GNUInstallDirs)
add_test(NAME CInterface.InstalledClientAndExportedSymbols
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/capi.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_INSTALL_LIBDIR} ${CMAKE_SOURCE_DIR} ${QEL_SANITIZE})

# Every exported C function and exported free function takes the global
# lock before anything else (entrylock.sh reads the built library's code).
add_test(NAME CInterface.EveryEntryTakesTheLock
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/entrylock.sh $<TARGET_FILE:qel25m>)

# An include that runs upward fails: each layer target's own include path
# is tried with a header of every layer (layers.sh).
set(layer_args)
foreach(layer ${QEL_LAYERS})
  list(APPEND layer_args "${layer}=$<JOIN:$<TARGET_PROPERTY:qel_${layer},INCLUDE_DIRECTORIES>,:>")
endforeach()
add_test(NAME Layers.UpwardIncludesFail
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers.sh ${CMAKE_CXX_COMPILER} ${CMAKE_SOURCE_DIR}
                 ${layer_args})

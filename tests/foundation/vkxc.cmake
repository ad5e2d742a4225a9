# The compiler's tests run the tool itself; the committed documentation
# table of the library directory must match its source.
if(TARGET vkxc AND TARGET foundation_vkxc_test)
  add_dependencies(foundation_vkxc_test vkxc)
  target_compile_definitions(foundation_vkxc_test PRIVATE QEL_VKXC_PATH="$<TARGET_FILE:vkxc>")
  add_test(NAME LibraryTable.IsUpToDateWithTheSource
           COMMAND vkxc --check-table ${CMAKE_SOURCE_DIR}/data/library.md
                        ${CMAKE_SOURCE_DIR}/data/library.src)
endif()

# Two tiny I/O plug-ins for the loader's tests: one with a "VekLibInit"
# entry that counts its calls in an environment variable, one without.
foreach(plugin testplugin testplugin_noinit)
  add_library(qel_${plugin} MODULE ${CMAKE_CURRENT_LIST_DIR}/${plugin}.c)
  set_target_properties(qel_${plugin} PROPERTIES PREFIX "" SUFFIX ".so")
  add_dependencies(foundation_files_ioplugins_test qel_${plugin})
endforeach()
target_compile_definitions(foundation_files_ioplugins_test PRIVATE
  QEL_TEST_PLUGIN="$<TARGET_FILE:qel_testplugin>"
  QEL_TEST_PLUGIN_NOINIT="$<TARGET_FILE:qel_testplugin_noinit>")

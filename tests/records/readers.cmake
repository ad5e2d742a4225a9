# The reader-library tests load the two tiny plug-ins of the file-layer tests.
if(TARGET records_readerlibs_test AND TARGET qel_testplugin)
  add_dependencies(records_readerlibs_test qel_testplugin qel_testplugin_noinit)
  target_compile_definitions(records_readerlibs_test PRIVATE
    QEL_TEST_PLUGIN="$<TARGET_FILE:qel_testplugin>"
    QEL_TEST_PLUGIN_NOINIT="$<TARGET_FILE:qel_testplugin_noinit>")
endif()

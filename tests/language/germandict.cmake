# The decompounder's tests build their dictionary with the tool.
if(TARGET language_decompounder_test AND TARGET qelgermandict)
  add_dependencies(language_decompounder_test qelgermandict)
  target_compile_definitions(language_decompounder_test PRIVATE
    QEL_TEST_GERMANDICT="$<TARGET_FILE:qelgermandict>")
endif()

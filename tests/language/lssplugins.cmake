# Two language plug-ins for the dictionary's tests; they reach the
# dictionary through the test program's own symbols.
foreach(plugin lssplugin_ok lssplugin_fail)
  add_library(qel_${plugin} MODULE ${CMAKE_CURRENT_LIST_DIR}/lssplugin.cpp)
  set_target_properties(qel_${plugin} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${plugin})
  target_include_directories(qel_${plugin} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  add_dependencies(language_dictionary_test qel_${plugin})
endforeach()
target_compile_definitions(qel_lssplugin_fail PRIVATE QEL_PLUGIN_FAILS=1)
set_target_properties(language_dictionary_test PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(language_dictionary_test PRIVATE
  QEL_LSS_PLUGIN_OK="$<TARGET_FILE:qel_lssplugin_ok>"
  QEL_LSS_PLUGIN_FAIL="$<TARGET_FILE:qel_lssplugin_fail>")

# Every function a header declares as returning VekMsg* is marked so that a
# dropped result warns (nodiscard.sh).
add_test(NAME Results.DeclaredResultsCannotBeIgnored
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/nodiscard.sh ${CMAKE_SOURCE_DIR})

# The setup script against a stand-in package manager.
foreach(case lock-released lock-kept other-failure)
  add_test(NAME SetupScript.${case}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/setup_script_test.sh ${case} ${CMAKE_SOURCE_DIR}/scripts/setup.sh)
  set_tests_properties(SetupScript.${case} PROPERTIES TIMEOUT 60)
endforeach()

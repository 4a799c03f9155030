# The setup script against a stand-in package manager.
foreach(case lock-released lock-kept other-failure stamp)
  add_test(NAME SetupScript.${case}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/setup_script_test.sh ${case} ${CMAKE_SOURCE_DIR}/scripts/setup.sh)
  set_tests_properties(SetupScript.${case} PROPERTIES TIMEOUT 60)
endforeach()
# The build script against a stand-in cmake.
add_test(NAME BuildScript.ConfiguresAFolderOnceUnlessItBelongsElsewhereOrOptionsAreGiven
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/build_script_test.sh ${CMAKE_SOURCE_DIR}/scripts/build.sh)
set_tests_properties(BuildScript.ConfiguresAFolderOnceUnlessItBelongsElsewhereOrOptionsAreGiven PROPERTIES TIMEOUT 60)
# The run script against stand-in setup and build scripts and program.
add_test(NAME RunScript.RelativePathsAreTakenFromTheFolderItIsCalledFrom
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run_script_test.sh ${CMAKE_SOURCE_DIR}/scripts/run.sh)
set_tests_properties(RunScript.RelativePathsAreTakenFromTheFolderItIsCalledFrom PROPERTIES TIMEOUT 60)

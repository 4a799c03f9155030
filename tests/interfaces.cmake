# The sibling library of the interface tests: as "pyrexa.so" beside the
# test program, which finds it there as the plug-in would, and as copies
# that tests load themselves (one without the factory).
set(VLX_INTERFACES_DIR ${CMAKE_BINARY_DIR}/interfaces)
function(vlx_api_fixture target output tag)
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/tests/support/api_library_fixture.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/Platform/host
                             ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${VLX_CXX_FLAGS} -fvisibility=hidden)
  target_compile_definitions(${target} PRIVATE FIXTURE_TAG="${tag}" ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output} SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${VLX_INTERFACES_DIR})
endfunction()
vlx_api_fixture(api_fixture_file pyrexa file)
vlx_api_fixture(api_fixture_image api_fixture_image image)
vlx_api_fixture(api_fixture_plain api_fixture_plain plain FIXTURE_NO_FACTORY)
# A library with a copy of plugin_directory of its own, which a test loads
# by a relative path.
add_library(plugin_directory_probe MODULE ${CMAKE_SOURCE_DIR}/tests/support/plugin_directory_probe.cpp
            ${CMAKE_SOURCE_DIR}/Core/util/plugin_directory.cpp)
target_include_directories(plugin_directory_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(plugin_directory_probe PRIVATE ${VLX_CXX_FLAGS} -fvisibility=hidden)
target_link_libraries(plugin_directory_probe PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(plugin_directory_probe PROPERTIES PREFIX "" SUFFIX ".so"
                      LIBRARY_OUTPUT_DIRECTORY ${VLX_INTERFACES_DIR})

# The loader, the proxy interface and the host library, with the sibling
# library beside the program.
vlx_test(interfaces_test AREA c4d SOURCES c4d/interfaces/loader_test.cpp c4d/interfaces/proxy_test.cpp
  c4d/library/lib_slv_test.cpp LABELS outside_data)
set_target_properties(interfaces_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VLX_INTERFACES_DIR})
target_compile_definitions(interfaces_test PRIVATE VLX_API_FIXTURE_DIR="${VLX_INTERFACES_DIR}"
                           VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
add_dependencies(interfaces_test api_fixture_file api_fixture_image api_fixture_plain plugin_directory_probe)

# The same without the sibling library: a folder of its own.
vlx_test(interfaces_bare_test AREA c4d SOURCES c4d/interfaces/bare_test.cpp LABELS outside_data)
set_target_properties(interfaces_bare_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/interfaces_bare)

# The fluid node operators on stand-in nodes over cached frames.
vlx_test(fluid_nodes_test AREA c4d SOURCES c4d/nodes/fluid_nodes_test.cpp)

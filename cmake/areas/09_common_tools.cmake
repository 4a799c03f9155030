# What the two tools share: their command line (Boost.Program_options), the
# list of a cache folder's frame files, and the wait policy of their worker
# threads (compiled into each executable, see tools/common/passive_waiting.cpp).
find_package(Boost 1.74 REQUIRED COMPONENTS program_options)
add_library(vlx_tools_common STATIC
  ${CMAKE_SOURCE_DIR}/tools/common/cache_folder.cpp
  ${CMAKE_SOURCE_DIR}/tools/common/command_line.cpp)
target_compile_options(vlx_tools_common PRIVATE ${VLX_CXX_FLAGS})
target_include_directories(vlx_tools_common PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vlx_tools_common PUBLIC Boost::program_options Boost::filesystem Boost::regex)
set(VLX_TOOL_WAIT_POLICY_SOURCE ${CMAKE_SOURCE_DIR}/tools/common/passive_waiting.cpp)

# Fuzz targets of the readers of stored data (container files with their
# codecs, the settings file, the stored values that the upgrade of older
# scenes converts) and of outside texts (the update server's answer, the
# cache-list names), and the program that writes their seed inputs with the
# system's own writers. Built with VLX_FUZZ; scripts/test_fuzz.sh builds and
# runs them.
function(vlx_fuzz name)
  cmake_parse_arguments(F "" "AREA" "SOURCES" ${ARGN})
  list(TRANSFORM F_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/fuzz/)
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE ${VLX_CXX_FLAGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE vlx_${F_AREA})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

vlx_fuzz(fuzz_container_file AREA io SOURCES fuzz_container_file.cpp)
vlx_fuzz(fuzz_codecs AREA io SOURCES fuzz_codecs.cpp)
vlx_fuzz(fuzz_settings AREA foundation SOURCES fuzz_settings.cpp)
vlx_fuzz(fuzz_scene_upgrade AREA c4d SOURCES fuzz_scene_upgrade.cpp)
vlx_fuzz(fuzz_update_answer AREA c4d SOURCES fuzz_update_answer.cpp)
vlx_fuzz(fuzz_cache_list_names AREA c4d SOURCES fuzz_cache_list_names.cpp)

add_executable(fuzz_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp ${CMAKE_SOURCE_DIR}/fuzz/scene_upgrade_seeds.cpp)
target_compile_options(fuzz_seeds PRIVATE ${VLX_CXX_FLAGS})
target_include_directories(fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_seeds PRIVATE vlx_io vlx_c4d)
# The readers' inputs found from outside join the container file's seeds.
target_compile_definitions(fuzz_seeds PRIVATE VLX_READER_INPUTS="${CMAKE_SOURCE_DIR}/tests/io/data/")

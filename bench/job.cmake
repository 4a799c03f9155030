# The main job as a program, by wait policy and thread count, with and
# without a competing load.
vlx_bench(job_bench AREA foundation SOURCES job_bench.cpp)
target_compile_definitions(job_bench PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>")
add_dependencies(job_bench solvane)

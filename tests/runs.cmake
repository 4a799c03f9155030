# Whole runs: start-up, run loop, clean-up, frame storage and resume, the
# timing table, up-resolution, and the main job killed and resumed.
vlx_test(runs_pipeline_test AREA headless SOURCES runs_pipeline_test.cpp)

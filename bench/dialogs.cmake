# The preview window's render with its hand-over of finished rows, beside
# the same cast without it.
vlx_bench(dialogs_bench AREA c4d SOURCES dialogs_bench.cpp)
target_link_libraries(dialogs_bench PRIVATE vlx_render_scene)

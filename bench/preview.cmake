# The viewport preview's per-draw work (render record and draw encoding of a
# 128^3 cached frame) and its pre-integrated transfer table.
vlx_bench(preview_bench AREA c4d_drawport SOURCES preview_bench.cpp)

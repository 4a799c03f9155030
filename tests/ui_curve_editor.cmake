# The curve editor: its OpenGL state guards and text, the histogram worker,
# the canvas with its editing, and the editor window. The window tests run
# on a virtual display with Mesa's GLX.
vlx_test(ui_gl_text_test AREA curve_editor SOURCES ui_gl_text_test.cpp DISPLAY)
vlx_test(ui_histogram_test AREA curve_editor SOURCES ui_histogram_test.cpp)
vlx_test(ui_curve_canvas_test AREA curve_editor SOURCES ui_curve_canvas_test.cpp DISPLAY)
vlx_test(ui_curve_editor_test AREA curve_editor SOURCES ui_curve_editor_test.cpp DISPLAY)
target_link_libraries(ui_curve_editor_test PRIVATE vlx_render_scene)
# The window tests run in the host stand-in's loop, over its main window as
# the plug-in installs it.
foreach(t ui_gl_text_test ui_curve_canvas_test ui_curve_editor_test)
  target_link_libraries(${t} PRIVATE vlx_c4d)
endforeach()

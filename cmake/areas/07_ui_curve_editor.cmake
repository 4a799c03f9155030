# The curve editor (windowing code): the OpenGL state guards, text for
# OpenGL views, the curve canvas with its editing and histogram worker, and
# the editor window with its button pictures, which a small program draws
# and encodes as PNG data at build time.
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(PNG REQUIRED)

add_executable(make_curve_editor_icons ${CMAKE_SOURCE_DIR}/tools/icons/make_curve_editor_icons.cpp)
target_compile_options(make_curve_editor_icons PRIVATE ${VLX_CXX_FLAGS})
target_link_libraries(make_curve_editor_icons PRIVATE PNG::PNG)

set(vlx_icon_data ${CMAKE_BINARY_DIR}/generated/curve_editor_icon_data.inc)
add_custom_command(
  OUTPUT ${vlx_icon_data}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make_curve_editor_icons ${vlx_icon_data}
  DEPENDS make_curve_editor_icons
  COMMENT "Drawing the curve editor's button pictures")

# The pictures' accessors with their generated data, linked into the area.
add_library(vlx_curve_editor_icons STATIC
  ${CMAKE_SOURCE_DIR}/Core/ui/function_editor/curve_editor_icons.cpp ${vlx_icon_data})
target_compile_options(vlx_curve_editor_icons PRIVATE ${VLX_CXX_FLAGS})
target_include_directories(vlx_curve_editor_icons PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_include_directories(vlx_curve_editor_icons SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(vlx_curve_editor_icons PRIVATE ${wxWidgets_DEFINITIONS})
target_link_libraries(vlx_curve_editor_icons PUBLIC ${wxWidgets_LIBRARIES})

vlx_area(curve_editor
  SOURCES
    Core/ui/gl_util.cpp
    Core/ui/wx_gl_font_renderer.cpp
    Core/ui/function_editor/histogram_updater.cpp
    Core/ui/function_editor/curve_canvas.cpp
    Core/ui/function_editor/curve_canvas_editing.cpp
    Core/ui/function_editor/curve_editor_frame.cpp
    Core/ui/function_editor/curve_editor.cpp
  DEPENDS ui io numerics
  LIBS vlx_curve_editor_icons OpenGL::GL OpenGL::GLX
)

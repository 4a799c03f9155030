# The host dialogs and parameter widgets: the cache-list widget with its
# commands against temporary folders, the gradient display and the preview
# window with its pictures copied into bitmaps, driven through the host
# stand-in. The suites labelled outside_data handle what comes from outside
# (folders, the network, other libraries) and run under the sanitizers too
# (scripts/test_sanitized.sh).
vlx_test(c4d_dialogs_test AREA c4d
  SOURCES c4d/data_types/cache_list_widget_test.cpp c4d/data_types/gradient_display_test.cpp
          c4d/windows/preview_dialog_test.cpp
  LABELS outside_data)
target_compile_definitions(c4d_dialogs_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The web service request against a local HTTPS server (Python's http.server
# with a certificate authority made by the test).
vlx_test(c4d_web_request_test AREA c4d SOURCES c4d/shell/web_request_test.cpp LABELS outside_data)
target_compile_definitions(c4d_web_request_test PRIVATE VLX_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
# The update check and the update and help commands on a virtual display,
# against the local HTTPS server.
vlx_test(c4d_update_check_test AREA c4d SOURCES c4d/shell/update_check_test.cpp DISPLAY LABELS outside_data)
target_compile_definitions(c4d_update_check_test PRIVATE VLX_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support"
                                                         VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The curve parameter's widget and the real curve editor it opens, on a
# virtual display.
vlx_test(c4d_curve_widget_test AREA c4d SOURCES c4d/data_types/biased_spline_widget_test.cpp DISPLAY)
target_compile_definitions(c4d_curve_widget_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")

# The main-thread queue and signals; the message boxes without a windowing
# toolkit.
vlx_test(ui_test AREA ui SOURCES ui_signal_test.cpp ui_fallback_test.cpp)
# The windowing application, its wake and its dialogs on a virtual display.
vlx_test(ui_window_test AREA ui SOURCES ui_window_test.cpp DISPLAY)

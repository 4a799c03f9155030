# The main-thread queue and signals.
vlx_test(ui_test AREA foundation SOURCES ui_signal_test.cpp)
# The message boxes and the folder chooser without a windowing toolkit: the
# host's own, as the plug-in installs them.
vlx_test(ui_fallback_test AREA c4d SOURCES ui_fallback_test.cpp)
# The windowing application, its wake and its dialogs on a virtual display,
# over the host stand-in's main window and loop.
vlx_test(ui_window_test AREA c4d SOURCES ui_window_test.cpp DISPLAY)

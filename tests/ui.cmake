vlx_test(ui_test AREA ui SOURCES ui_signal_test.cpp)

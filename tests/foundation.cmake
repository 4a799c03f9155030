vlx_test(field_test AREA foundation SOURCES field_test.cpp)
vlx_test(foundation_test AREA foundation
  SOURCES foundation_number_test.cpp foundation_text_test.cpp foundation_log_test.cpp
          foundation_settings_test.cpp foundation_lock_test.cpp foundation_parallel_test.cpp
          foundation_folder_removal_test.cpp foundation_derived_folder_test.cpp)

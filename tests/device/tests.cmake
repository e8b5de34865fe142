# Device tests.

# The TLV tests once more with Russian texts (money with a decimal comma,
# catalogue texts); the language is fixed per process.
add_test(NAME tlv_russian_texts COMMAND test_device --gtest_filter=Tlv*)
set_tests_properties(tlv_russian_texts PROPERTIES TIMEOUT 300
  ENVIRONMENT "TAVRIX_LANG=ru_RU;TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")

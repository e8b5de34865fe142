# Device tests: the Python interpreter for the JSON checks, and the fuzzing of
# the fiscal-storage TLV parser.

target_compile_definitions(test_device PRIVATE TAVRIX_PYTHON3="${Python3_EXECUTABLE}")

# The TLV tests once more with Russian texts (money with a decimal comma,
# catalogue texts); the language is fixed per process.
add_test(NAME tlv_russian_texts COMMAND test_device --gtest_filter=Tlv*)
set_tests_properties(tlv_russian_texts PROPERTIES TIMEOUT 300
  ENVIRONMENT "TAVRIX_LANG=ru_RU;TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")

set(TAVRIX_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

# A bounded run of random and mutated inputs through the fuzz entry, built with
# the main compiler (and its sanitizers in the sanitizer build).
add_executable(tlv_fuzz_random ${TAVRIX_FUZZ_DIR}/tlv_random_inputs.cpp
                               ${TAVRIX_FUZZ_DIR}/fuzz_tlv_parse.cpp)
target_link_libraries(tlv_fuzz_random PRIVATE tavrix_static)
add_test(NAME tlv_fuzz_random COMMAND tlv_fuzz_random 300000)
set_tests_properties(tlv_fuzz_random PROPERTIES TIMEOUT 300
  ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")

# The same entry under libFuzzer and AddressSanitizer, built with clang as a
# small project of its own over the TLV sources; the rest of the library comes
# from the static library. Left out of the sanitizer builds, whose static
# library carries the main compiler's sanitizer runtime.
find_program(TAVRIX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(TAVRIX_CLANGXX AND NOT TAVRIX_SANITIZE AND NOT TAVRIX_TSAN)
  include(ExternalProject)
  set(fuzz_binary_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  ExternalProject_Add(tlv_libfuzzer
    SOURCE_DIR ${TAVRIX_FUZZ_DIR}
    BINARY_DIR ${fuzz_binary_dir}
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${TAVRIX_CLANGXX}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
      -DTAVRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DTAVRIX_STATIC_LIBRARY=$<TARGET_FILE:tavrix_static>
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS tavrix_static)
  add_test(NAME tlv_fuzz_libfuzzer
    COMMAND ${fuzz_binary_dir}/fuzz_tlv_parse -runs=500000 -seed=1 -max_len=4096
      -print_final_stats=1)
  set_tests_properties(tlv_fuzz_libfuzzer PROPERTIES TIMEOUT 600
    ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs;ASAN_OPTIONS=detect_leaks=1")
endif()

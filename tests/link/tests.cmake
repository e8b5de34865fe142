# Bounded random-input runs of the link-deframer and answer-reader fuzz
# entries, built with the main compiler (and its sanitizers in the sanitizer
# builds); the libFuzzer builds of the same entries are in tests/fuzz.
set(TAVRIX_LINK_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
foreach(entry link_deframe answer_readers)
  add_executable(${entry}_fuzz_random ${TAVRIX_LINK_FUZZ_DIR}/link_random_inputs.cpp
                                      ${TAVRIX_LINK_FUZZ_DIR}/fuzz_${entry}.cpp)
  target_link_libraries(${entry}_fuzz_random PRIVATE tavrix_static)
  add_test(NAME ${entry}_fuzz_random COMMAND ${entry}_fuzz_random 20000)
  set_tests_properties(${entry}_fuzz_random PROPERTIES TIMEOUT 300
    ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")
endforeach()

# The libFuzzer builds (tests/fuzz, made by the external project of
# tests/device/tests.cmake): bounded runs.
find_program(TAVRIX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(TAVRIX_CLANGXX AND NOT TAVRIX_SANITIZE AND NOT TAVRIX_TSAN)
  foreach(entry link_deframe answer_readers)
    add_test(NAME ${entry}_fuzz_libfuzzer
      COMMAND ${CMAKE_CURRENT_BINARY_DIR}/fuzz/fuzz_${entry} -runs=100000 -seed=1 -max_len=1024
        -print_final_stats=1)
    set_tests_properties(${entry}_fuzz_libfuzzer PROPERTIES TIMEOUT 600
      ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs;ASAN_OPTIONS=detect_leaks=1")
  endforeach()
endif()

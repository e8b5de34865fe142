# JSON-RPC tests: the exported symbol is read from libtavrix.so itself; the
# fuzz entry over request texts, bounded in CI.

add_dependencies(test_jsonrpc tavrix)

set(TAVRIX_JSON_RPC_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

# Random and mutated requests through the fuzz entry, built with the main
# compiler (and its sanitizers in the sanitizer build).
add_executable(json_rpc_fuzz_random ${TAVRIX_JSON_RPC_FUZZ_DIR}/json_rpc_random_inputs.cpp
                                    ${TAVRIX_JSON_RPC_FUZZ_DIR}/fuzz_json_rpc.cpp)
target_link_libraries(json_rpc_fuzz_random PRIVATE tavrix_static)
add_test(NAME json_rpc_fuzz_random COMMAND json_rpc_fuzz_random 200000)
set_tests_properties(json_rpc_fuzz_random PROPERTIES TIMEOUT 300
  ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")

# The same entry under libFuzzer and AddressSanitizer: built with clang by the
# fuzz project (tests/fuzz, see tests/device/tests.cmake), when there is one.
# It starts from a copy of the seed requests, as libFuzzer adds what it finds.
if(TARGET tlv_libfuzzer)
  set(json_rpc_fuzz_binary_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz/json_rpc)
  add_test(NAME json_rpc_fuzz_libfuzzer
    COMMAND sh -c "rm -rf corpus && cp -r '${TAVRIX_JSON_RPC_FUZZ_DIR}/json_rpc/corpus' corpus && exec ./fuzz_json_rpc -runs=300000 -seed=1 -max_len=512 -print_final_stats=1 corpus"
    WORKING_DIRECTORY ${json_rpc_fuzz_binary_dir})
  set_tests_properties(json_rpc_fuzz_libfuzzer PROPERTIES TIMEOUT 600
    ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs;ASAN_OPTIONS=detect_leaks=1")
endif()

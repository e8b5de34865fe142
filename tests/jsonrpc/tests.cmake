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

# The same entry under libFuzzer and AddressSanitizer, built with clang as a
# small project of its own (tests/fuzz/json_rpc) over the entry point's
# sources; the rest of the library comes from the static library. Left out of
# the sanitizer builds, whose static library carries the main compiler's
# sanitizer runtime.
find_program(TAVRIX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(TAVRIX_CLANGXX AND NOT TAVRIX_SANITIZE AND NOT TAVRIX_TSAN)
  include(ExternalProject)
  set(json_rpc_fuzz_binary_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_json_rpc)
  ExternalProject_Add(json_rpc_libfuzzer
    SOURCE_DIR ${TAVRIX_JSON_RPC_FUZZ_DIR}/json_rpc
    BINARY_DIR ${json_rpc_fuzz_binary_dir}
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${TAVRIX_CLANGXX}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
      -DTAVRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DTAVRIX_STATIC_LIBRARY=$<TARGET_FILE:tavrix_static>
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS tavrix_static)
  # A copy of the seed requests: libFuzzer adds what it finds to its corpus.
  add_test(NAME json_rpc_fuzz_libfuzzer
    COMMAND ${CMAKE_COMMAND} -E env TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs
      ASAN_OPTIONS=detect_leaks=1
      sh -c "rm -rf corpus && cp -r '${TAVRIX_JSON_RPC_FUZZ_DIR}/json_rpc/corpus' corpus && exec '${json_rpc_fuzz_binary_dir}/fuzz_json_rpc' -runs=300000 -seed=1 -max_len=512 -print_final_stats=1 corpus"
    WORKING_DIRECTORY ${json_rpc_fuzz_binary_dir})
  set_tests_properties(json_rpc_fuzz_libfuzzer PROPERTIES TIMEOUT 600)
endif()

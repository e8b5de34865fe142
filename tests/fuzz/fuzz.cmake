# Every fuzz rule of the tests, included by tests/CMakeLists.txt.
#
# Each fuzz entry (fuzz_<entry>.cpp, LLVMFuzzerTestOneInput) is built twice:
# - with the main compiler, under a driver of random and mutated inputs
#   (<entry>_random_inputs.cpp), as a bounded test of every build (with the
#   sanitizers in the sanitizer builds);
# - with clang under libFuzzer and AddressSanitizer, as the small project of
#   this directory (CMakeLists.txt) over the static library, when clang is
#   there; left out of the sanitizer builds, whose static library carries the
#   main compiler's sanitizer runtime.

set(TAVRIX_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(TAVRIX_FUZZ_ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")

# The test <name>: fuzz_<entry>.cpp under <driver>_random_inputs.cpp with
# <runs> inputs; further arguments are extra environment.
function(tavrix_fuzz_random name entry driver runs)
  add_executable(${name} ${TAVRIX_FUZZ_DIR}/${driver}_random_inputs.cpp ${TAVRIX_FUZZ_DIR}/fuzz_${entry}.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE tavrix_static)
  add_test(NAME ${name} COMMAND ${name} ${runs})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${TAVRIX_FUZZ_ENVIRONMENT};${ARGN}")
endfunction()

# The fiscal-storage TLV parser, the two link deframers, the answer readers,
# JSON-RPC request texts, declarative documents and their answers. The
# declarative texts carry dates: the time zone is pinned (three hours east of
# UTC, no tzdata needed).
tavrix_fuzz_random(tlv_fuzz_random tlv_parse tlv 300000)
tavrix_fuzz_random(link_deframe_fuzz_random link_deframe link 20000)
tavrix_fuzz_random(answer_readers_fuzz_random answer_readers link 20000)
tavrix_fuzz_random(json_rpc_fuzz_random json_rpc json_rpc 200000)
tavrix_fuzz_random(dapi_fuzz_random dapi dapi 300000 "TZ=MSK-3" "TAVRIX_LANG=en_US")

# Every answer type of the command headers has a reader in the answer readers'
# fuzz entry.
add_test(NAME answer_readers_fuzz_complete
  COMMAND ${Python3_EXECUTABLE} ${TAVRIX_FUZZ_DIR}/check_answer_readers.py ${CMAKE_SOURCE_DIR})
# The check itself, over small trees of its own: a reader named only in a
# comment does not count, a base written with its namespace does, and a type
# that only inherits its reader is not asked for.
add_test(NAME answer_readers_check_selftest
  COMMAND ${Python3_EXECUTABLE} ${TAVRIX_FUZZ_DIR}/test_check_answer_readers.py -v)

find_program(TAVRIX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(TAVRIX_CLANGXX AND NOT TAVRIX_SANITIZE AND NOT TAVRIX_TSAN)
  include(ExternalProject)
  set(fuzz_binary_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  ExternalProject_Add(tavrix_libfuzzer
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
  set(libfuzzer_environment "${TAVRIX_FUZZ_ENVIRONMENT};ASAN_OPTIONS=detect_leaks=1")

  add_test(NAME tlv_fuzz_libfuzzer
    COMMAND ${fuzz_binary_dir}/fuzz_tlv_parse -runs=500000 -seed=1 -max_len=4096 -print_final_stats=1)
  foreach(entry link_deframe answer_readers)
    add_test(NAME ${entry}_fuzz_libfuzzer
      COMMAND ${fuzz_binary_dir}/fuzz_${entry} -runs=100000 -seed=1 -max_len=1024 -print_final_stats=1)
  endforeach()
  # JSON-RPC starts from a copy of the seed requests, as libFuzzer adds what it finds.
  add_test(NAME json_rpc_fuzz_libfuzzer
    COMMAND sh -c "rm -rf corpus && cp -r '${TAVRIX_FUZZ_DIR}/json_rpc/corpus' corpus && exec ./fuzz_json_rpc -runs=300000 -seed=1 -max_len=512 -print_final_stats=1 corpus"
    WORKING_DIRECTORY ${fuzz_binary_dir}/json_rpc)
  set_tests_properties(tlv_fuzz_libfuzzer link_deframe_fuzz_libfuzzer answer_readers_fuzz_libfuzzer
    json_rpc_fuzz_libfuzzer PROPERTIES TIMEOUT 600 ENVIRONMENT "${libfuzzer_environment}")
endif()

# Declarative interface tests: a host written in C and a Python ctypes host
# drive the dapi_fr_ functions of libtavrix.so. The time zone is pinned (three
# hours east of UTC, no tzdata needed) for the date texts.

set(dapi_environment "TZ=MSK-3" "TAVRIX_LANG=en_US" "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")

add_executable(dapi_c_host ${CMAKE_CURRENT_SOURCE_DIR}/dapi/c_host.c)
set_target_properties(dapi_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  LINKER_LANGUAGE C)
target_compile_options(dapi_c_host PRIVATE -pedantic)
target_link_libraries(dapi_c_host PRIVATE tavrix)
add_test(NAME dapi_c_host COMMAND dapi_c_host)
set_tests_properties(dapi_c_host PROPERTIES TIMEOUT 120 ENVIRONMENT "${dapi_environment}")

add_test(NAME dapi_ctypes_host
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/dapi/ctypes_host.py $<TARGET_FILE:tavrix>)
set(dapi_python_environment ${dapi_environment} ${TAVRIX_PYTHON_HOST_ENVIRONMENT})
set_tests_properties(dapi_ctypes_host PROPERTIES TIMEOUT 120 ENVIRONMENT "${dapi_python_environment}")

# C interface tests: the exported-symbol checks read libtavrix.so itself; a host
# program written in C and a Python ctypes host drive the shared library
# against the device emulator.

add_dependencies(test_capi tavrix)

add_executable(capi_c_host ${CMAKE_CURRENT_SOURCE_DIR}/capi/c_host.c)
set_target_properties(capi_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  LINKER_LANGUAGE C)
target_compile_options(capi_c_host PRIVATE -pedantic)
target_link_libraries(capi_c_host PRIVATE tavrix)
add_test(NAME capi_c_host
  COMMAND capi_c_host ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/emulator/tavrix_emulator.py)
set_tests_properties(capi_c_host PROPERTIES TIMEOUT 120
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  ENVIRONMENT "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs")
foreach(mode late null-first)
  add_test(NAME capi_c_host_${mode} COMMAND capi_c_host --${mode})
  set_tests_properties(capi_c_host_${mode} PROPERTIES TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

add_test(NAME capi_ctypes_host
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/capi/ctypes_host.py
    $<TARGET_FILE:tavrix> ${CMAKE_CURRENT_SOURCE_DIR}/emulator/tavrix_emulator.py)
set(capi_python_environment "TAVRIX_LOG_PATH=${CMAKE_CURRENT_BINARY_DIR}/logs" ${TAVRIX_PYTHON_HOST_ENVIRONMENT})
set_tests_properties(capi_ctypes_host PROPERTIES TIMEOUT 120
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  ENVIRONMENT "${capi_python_environment}")

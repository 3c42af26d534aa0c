# One-line test registration. Every test runs through tests/isolated.sh, which
# gives it its own registry, runtime and config directories and the offscreen
# Qt platform.
#
#   add_gtest(tst_variant SOURCES tst_variant.cpp LIBS platform::com)
#   add_qtest(tst_form    SOURCES tst_form.cpp    LIBS platform::hosting)
#
# RESOURCE_LOCK port4444 serialises tests that bind the process server's port;
# LABELS and TIMEOUT pass through to CTest.

set(ISOLATED_RUNNER ${CMAKE_SOURCE_DIR}/tests/isolated.sh)

function(_register_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${ISOLATED_RUNNER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VARCTL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VARCTL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 300)
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
endfunction()

function(add_gtest name)
  _register_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
endfunction()

function(add_qtest name)
  _register_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE Qt6::Test)
endfunction()

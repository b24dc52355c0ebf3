# Shared helpers for the subsystem CMakeLists files.

# tamo_library(NAME SOURCES... [DEPS ...])
# One static library per subsystem; its headers are included by folder,
# e.g. #include "foundation/VarendalLogger.h".
function(tamo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tamo_tests(NAME SOURCES... [DEPS ...])
# One GoogleTest executable per subsystem, each case registered with CTest
# and labelled with the executable's name (ctest -L picks one subsystem).
function(tamo_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a test folder whose first test is still being written
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name}
               ENVIRONMENT "TAMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAMO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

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
  # Test sources are many and heavy with macros: a fifth faster to build
  # without the optimiser's second level, which they do not need.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name}
               ENVIRONMENT "TAMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAMO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# tamo_fuzz_target(NAME SOURCE file CORPUS folder DEPS ...)
# One harness per parser (LLVMFuzzerTestOneInput). In an ordinary build it
# replays its seed corpus as a test; with TAMO_FUZZ (clang) it links
# libFuzzer and joins the tamo_fuzzers target that scripts/fuzz runs.
function(tamo_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(TAMO_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(tamo_fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY TAMO_FUZZ_TARGETS "$<TARGET_FILE:${name}>=${ARG_CORPUS}")
  else()
    add_executable(${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/protocol/fuzz/replay_main.cpp)
    add_test(NAME FuzzCorpus.${name} COMMAND ${name} ${ARG_CORPUS})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# Libraries that a program travelling to other machines takes from their
# static archives. The agent and the partial-package stub are copied onto
# servers whose C library may be years older than ours, so the agent is
# linked whole (-static, C library included); everything else links the
# shared libraries as usual. A target links the archive when the program
# being linked has the property TAMO_STATIC_PROGRAM (tamo_static_program).
#
# tamo_library_with_archive(NAME IMPORTED ARCHIVE)
# NAME: an interface library standing for IMPORTED (a shared library's
# imported target) or, in a static program, for the archive file ARCHIVE.
function(tamo_library_with_archive name imported archive)
  string(MAKE_C_IDENTIFIER ${archive} archive_id)
  find_library(TAMO_ARCHIVE_${archive_id} NAMES ${archive} REQUIRED)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:TAMO_STATIC_PROGRAM>>,${TAMO_ARCHIVE_${archive_id}},${imported}>")
endfunction()

# tamo_static_program(TARGET)
# Links TARGET with no shared library at all, so that it runs on any Linux
# kernel from 3.2 on whatever C library the machine has. The sanitizers
# cannot run in a static program: there it needs glibc, and the C++ runtime
# goes in statically as before.
function(tamo_static_program target)
  if(TAMO_SANITIZE OR TAMO_TSAN OR TAMO_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  else()
    set_property(TARGET ${target} PROPERTY TAMO_STATIC_PROGRAM ON)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# tamo_test_folders(FOLDER...)
# Adds a subsystem's test and fuzz folders, except in a build of the agent
# alone (TAMO_AGENT_ONLY), which has no test framework.
macro(tamo_test_folders)
  if(NOT TAMO_AGENT_ONLY)
    foreach(folder ${ARGN})
      add_subdirectory(${folder})
    endforeach()
  endif()
endmacro()

# tamo_catalogue(TARGET [STEM])
# A folder's translation catalogues (translations/STEM_<language>.ts), built
# with Qt's Linguist tools into TARGET's resources under ":/i18n" and brought
# in with Q_INIT_RESOURCE(STEM). STEM is TARGET's name unless given. English
# as shipped holds the plural forms the texts count with; another language
# adds its .ts beside it.
function(tamo_catalogue target)
  set(stem ${target})
  if(ARGC GREATER 1)
    set(stem ${ARGV1})
  endif()
  find_program(TAMO_LRELEASE NAMES lrelease lrelease-qt6 HINTS /usr/lib/qt6/bin REQUIRED)
  file(GLOB catalogues CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/translations/${stem}_*.ts)
  set(catalogue_files)
  set(TAMO_CATALOGUE_ENTRIES "")
  foreach(ts ${catalogues})
    get_filename_component(name ${ts} NAME_WE)
    set(qm ${CMAKE_CURRENT_BINARY_DIR}/${name}.qm)
    add_custom_command(OUTPUT ${qm} COMMAND ${TAMO_LRELEASE} -silent ${ts} -qm ${qm} DEPENDS ${ts} VERBATIM)
    list(APPEND catalogue_files ${qm})
    string(APPEND TAMO_CATALOGUE_ENTRIES "  <file>${name}.qm</file>\n")
  endforeach()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${stem}_catalogue.qrc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/translations.qrc.in ${qrc} @ONLY)
  set(catalogue_source ${CMAKE_CURRENT_BINARY_DIR}/qrc_${stem}_catalogue.cpp)
  add_custom_command(OUTPUT ${catalogue_source}
    COMMAND Qt6::rcc --name ${stem} --output ${catalogue_source} ${qrc}
    DEPENDS ${qrc} ${catalogue_files} VERBATIM)
  set_source_files_properties(${catalogue_source} PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${catalogue_source})
endfunction()

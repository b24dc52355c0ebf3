# The real files window with a folder of 100,000 entries
# through the real agent on a pipe (offscreen): the longest stall of the
# main thread while it opens, selects, sorts, goes back and refreshes:
#   build/bench/browser_bench
if(TARGET tamo_browser AND TARGET tamo_testing_gui AND TARGET tamo_testing_agent AND TARGET TamoTool)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(browser_bench ${CMAKE_CURRENT_LIST_DIR}/browser_bench.cpp
                 ${PROJECT_SOURCE_DIR}/browser/tests/BrowserTestSupport.cpp)
  target_link_libraries(browser_bench PRIVATE tamo_browser tamo_shell tamo_testing_gui tamo_testing_agent Qt6::Test)
  set_target_properties(browser_bench PROPERTIES AUTOMOC ON)
  add_dependencies(browser_bench TamoTool)
endif()

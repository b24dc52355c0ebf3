# A folder of 10,000 and 100,000 entries opening in the files view's table
# through the real agent on a pipe (offscreen): time to the first rows and
# to all rows, the longest stall of the event loop, memory:
#   build/bench/browser_bench
if(TARGET tamo_browser AND TARGET tamo_testing_gui AND TARGET tamo_testing_agent AND TARGET TamoTool)
  add_executable(browser_bench ${CMAKE_CURRENT_LIST_DIR}/browser_bench.cpp
                 ${PROJECT_SOURCE_DIR}/browser/tests/BrowserTestSupport.cpp)
  target_link_libraries(browser_bench PRIVATE tamo_browser tamo_testing_gui tamo_testing_agent)
  set_target_properties(browser_bench PROPERTIES AUTOMOC ON)
  add_dependencies(browser_bench TamoTool)
endif()

# Many small downloads at once with the transfers window shown (offscreen),
# the agent on a pipe: total time and the longest stall of the main thread:
#   build/bench/transfers_bench [transfers...]   (default 200 1000 10000)
# with TAMO_BENCH_RUNS rounds (5 by default): medians, spread and ratios.
if(TARGET tamo_shell AND TARGET tamo_testing_gui AND TARGET tamo_testing_agent AND TARGET TamoTool)
  add_executable(transfers_bench ${CMAKE_CURRENT_LIST_DIR}/transfers_bench.cpp)
  target_link_libraries(transfers_bench PRIVATE tamo_shell tamo_testing_gui tamo_testing_agent tamo_bench)
  add_dependencies(transfers_bench TamoTool)
endif()

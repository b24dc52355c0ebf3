# Listing a folder of 100,000 files through the real agent on a pipe:
#   build/bench/agent_bench
if(TARGET tamo_testing_agent AND TARGET TamoTool)
  add_executable(agent_bench ${CMAKE_CURRENT_LIST_DIR}/agent_bench.cpp)
  target_link_libraries(agent_bench PRIVATE tamo_testing_agent benchmark::benchmark)
  add_dependencies(agent_bench TamoTool)
endif()

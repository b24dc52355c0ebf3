# Downloads through the real agent on a pipe (one 1 GiB file; 10,000 files
# of 4 KiB) beside the local limits cat and tar on the same data:
#   build/bench/download_bench [folder for the data]
if(TARGET tamo_testing_agent AND TARGET TamoTool)
  add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
  target_link_libraries(download_bench PRIVATE tamo_bench tamo_testing_agent)
  add_dependencies(download_bench TamoTool)
endif()

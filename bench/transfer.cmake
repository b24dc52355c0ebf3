# Whole transfers through the real agent on a pipe, written to disk on the
# receiving side: a download (the application's receive task) and an upload
# (the agent's), of one 1 GiB file and of 10,000 files of 4 KiB, beside
# `cp -a` of the same data on the same disk:
#   build/bench/transfer_bench [file|files]
if(TARGET tamo_testing_agent AND TARGET TamoTool)
  add_executable(transfer_bench ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp)
  target_link_libraries(transfer_bench PRIVATE tamo_bench tamo_testing_agent)
  add_dependencies(transfer_bench TamoTool)
endif()

# How long a ping waits while a big download or upload streams on the same
# connection: build/bench/responsiveness_bench (TAMO_BENCH_BYTES sets the
# size, 1 GiB by default; needs root, as the other sshd benchmarks).
if(TARGET TamoTool AND TARGET TamoToolArchive)
  add_executable(responsiveness_bench ${CMAKE_CURRENT_LIST_DIR}/responsiveness_bench.cpp)
  target_link_libraries(responsiveness_bench PRIVATE tamo_bench tamo_session tamo_tasks fmt::fmt)
  add_dependencies(responsiveness_bench TamoTool TamoToolArchive)
endif()

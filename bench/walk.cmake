# Folder size and search by name over a tree of 100,000 files, beside du -s
# and find -name on the same tree: build/bench/walk_bench
if(TARGET tamo_platform_search AND TARGET tamo_testing)
  add_executable(walk_bench ${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp)
  target_link_libraries(walk_bench PRIVATE tamo_platform_search tamo_testing benchmark::benchmark)
endif()

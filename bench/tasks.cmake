# Chunks through two task lists wired back to back: build/bench/tasks_bench
add_executable(tasks_bench ${CMAKE_CURRENT_LIST_DIR}/tasks_bench.cpp)
target_link_libraries(tasks_bench PRIVATE tamo_tasks benchmark::benchmark)

# Chunk parsing and building at transfer-stream sizes: build/bench/protocol_bench
add_executable(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
target_link_libraries(protocol_bench PRIVATE tamo_protocol benchmark::benchmark)

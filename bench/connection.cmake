# Downloads and the receiving path of a connection over a private sshd, beside the OpenSSH
# tools, same cipher, same data: build/bench/connection_bench
# (TAMO_BENCH_BYTES sets the amount, 1 GiB by default).
add_executable(connection_bench ${CMAKE_CURRENT_LIST_DIR}/connection_bench.cpp)
target_link_libraries(connection_bench PRIVATE tamo_bench tamo_session tamo_testing tamo_testing_agent benchmark::benchmark)
add_dependencies(connection_bench TamoTool)

# The connection's receiving path over a private sshd beside the OpenSSH
# client, same cipher, same bytes: build/bench/connection_bench
# (TAMO_BENCH_BYTES sets the amount, 1 GiB by default).
add_executable(connection_bench ${CMAKE_CURRENT_LIST_DIR}/connection_bench.cpp)
target_link_libraries(connection_bench PRIVATE tamo_session tamo_testing benchmark::benchmark)

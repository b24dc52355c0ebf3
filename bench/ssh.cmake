# Raw channel throughput of our SSH layer beside the OpenSSH client, both
# into `cat > /dev/null` on a private sshd: build/bench/ssh_bench
# (TAMO_BENCH_BYTES sets the amount, 1 GiB by default).
add_executable(ssh_bench ${CMAKE_CURRENT_LIST_DIR}/ssh_bench.cpp)
target_link_libraries(ssh_bench PRIVATE tamo_bench tamo_platform_ssh tamo_testing benchmark::benchmark)

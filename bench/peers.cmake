# Tamo beside scp, sftp, rsync and the SSH pipe over a private sshd, with the
# agent installed by the connection's own start-up: run bench/transfer, which
# builds this and writes bench/results.md.
if(TARGET TamoTool AND TARGET TamoToolArchive)
  add_executable(peers_bench ${CMAKE_CURRENT_LIST_DIR}/peers_bench.cpp)
  target_link_libraries(peers_bench PRIVATE tamo_bench tamo_session tamo_tasks fmt::fmt)
  add_dependencies(peers_bench TamoTool TamoToolArchive)
endif()

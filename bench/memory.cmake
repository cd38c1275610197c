add_executable(memory_bench ${CMAKE_CURRENT_SOURCE_DIR}/memory_bench.cpp)
target_link_libraries(memory_bench PRIVATE bivera_api benchmark::benchmark)
set_target_properties(memory_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

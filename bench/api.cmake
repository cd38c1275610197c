add_executable(api_bench ${CMAKE_CURRENT_SOURCE_DIR}/api_bench.cpp)
target_link_libraries(api_bench PRIVATE bivera_api benchmark::benchmark)
set_target_properties(api_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(docx_bench ${CMAKE_CURRENT_SOURCE_DIR}/docx_bench.cpp)
target_link_libraries(docx_bench PRIVATE bivera_docx bivera_engine benchmark::benchmark)
set_target_properties(docx_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(pdf_bench ${CMAKE_CURRENT_SOURCE_DIR}/pdf_bench.cpp)
target_link_libraries(pdf_bench PRIVATE bivera_pdf benchmark::benchmark)
set_target_properties(pdf_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

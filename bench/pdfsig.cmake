add_executable(pdfsig_bench ${CMAKE_CURRENT_SOURCE_DIR}/pdfsig_bench.cpp)
target_link_libraries(pdfsig_bench PRIVATE bivera_pdf_sig benchmark::benchmark)
set_target_properties(pdfsig_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

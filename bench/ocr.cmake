# Text recognition: seconds per A4 page at 300 dpi, one page alone and twenty at once.
if(BIVERA_HAVE_OCR)
  add_executable(ocr_bench ${CMAKE_CURRENT_SOURCE_DIR}/ocr_bench.cpp)
  target_link_libraries(ocr_bench PRIVATE bivera_ocr benchmark::benchmark Threads::Threads)
  target_compile_definitions(ocr_bench PRIVATE BIVERA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(ocr_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# Console write throughput (included at the end of bench/CMakeLists.txt,
# after Google Benchmark has been found).
add_executable(bench_console console_bench.cpp)
target_link_libraries(bench_console PRIVATE quarlo_console benchmark::benchmark)

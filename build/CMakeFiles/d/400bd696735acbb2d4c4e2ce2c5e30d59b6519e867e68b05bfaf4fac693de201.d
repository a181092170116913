tests/platform/vcl_tests_autogen/timestamp: \
  /work/main/tests/platform/CMakeLists.txt \
  /work/main/tests/platform/vcl/ClassesTest.cpp \
  /usr/bin/cmake

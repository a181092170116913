tests/platform/vcl_tests_autogen/timestamp: \
  /work/main/tests/platform/CMakeLists.txt \
  /work/main/tests/platform/vcl/ClassesTest.cpp \
  /work/main/tests/platform/vcl/RegistryTest.cpp \
  /usr/bin/cmake

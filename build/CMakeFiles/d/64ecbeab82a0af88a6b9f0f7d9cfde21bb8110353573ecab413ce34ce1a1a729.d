tests/support/quarlo_testsupport_autogen/timestamp: \
  /work/main/tests/support/CMakeLists.txt \
  /work/main/tests/support/Pty.cpp \
  /work/main/tests/support/Pty.h \
  /work/main/tests/support/TempConfigHome.cpp \
  /work/main/tests/support/TempConfigHome.h \
  /usr/bin/cmake

tests/support/quarlo_qttestmain_autogen/timestamp: \
  /work/main/tests/support/CMakeLists.txt \
  /work/main/tests/support/QtTestMain.cpp \
  /usr/bin/cmake

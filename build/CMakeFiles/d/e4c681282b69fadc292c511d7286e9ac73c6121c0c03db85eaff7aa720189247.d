platform/vcl/quarlo_vcl_autogen/timestamp: \
  /work/main/platform/vcl/CMakeLists.txt \
  /work/main/platform/vcl/Classes.cpp \
  /work/main/platform/vcl/Classes.h \
  /work/main/platform/vcl/Controls.cpp \
  /work/main/platform/vcl/Controls.h \
  /work/main/platform/vcl/Dialogs.cpp \
  /work/main/platform/vcl/Dialogs.h \
  /work/main/platform/vcl/Forms.cpp \
  /work/main/platform/vcl/Forms.h \
  /work/main/platform/vcl/Graphics.cpp \
  /work/main/platform/vcl/Graphics.h \
  /work/main/platform/vcl/Menus.cpp \
  /work/main/platform/vcl/Menus.h \
  /usr/bin/cmake

code_library(kewo_desktop_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_text.cpp
  PUBLIC_LIBS platform_core platform_url)

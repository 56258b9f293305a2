code_library(kewo_manifest_csp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp.cpp
  PUBLIC_LIBS platform_content)

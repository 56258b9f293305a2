code_library(kewo_local_key
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_key.cpp
  PUBLIC_LIBS platform_secret platform_core LIBS kewo_manifest_identity)

code_library(kewo_manifest_identity SOURCES ${CMAKE_CURRENT_LIST_DIR}/identity.cpp PUBLIC_LIBS platform_core)

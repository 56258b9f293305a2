code_library(kewo_manifest_acl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acl.cpp ${CMAKE_CURRENT_LIST_DIR}/acl_tables.cpp
  PUBLIC_LIBS platform_acl)

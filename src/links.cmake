code_library(kewo_links
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links.cpp
  PUBLIC_LIBS platform_core platform_url
  LIBS nlohmann_json::nlohmann_json)

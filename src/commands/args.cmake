code_library(kewo_args
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/args.cpp
  LIBS platform_core
  PUBLIC_LIBS nlohmann_json::nlohmann_json)

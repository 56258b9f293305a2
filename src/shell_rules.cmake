configure_file(${CMAKE_CURRENT_LIST_DIR}/manifest/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/src/manifest/build_settings.hpp @ONLY)
code_library(kewo_shell_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_rules.cpp PUBLIC_LIBS platform_url kewo_manifest_identity)

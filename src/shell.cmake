# The Kewo shell: the program and the library the end-to-end runner shares.

if(NOT KEWO_FUZZ)

  code_library(kewo_shell
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp
      ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
      ${CMAKE_CURRENT_LIST_DIR}/plugins.cpp
      ${CMAKE_CURRENT_LIST_DIR}/link_intake.cpp
      ${CMAKE_CURRENT_LIST_DIR}/commands/dispatch.cpp
      ${CMAKE_CURRENT_LIST_DIR}/commands/desktop.cpp
      ${CMAKE_CURRENT_LIST_DIR}/commands/keychain.cpp
      ${CMAKE_CURRENT_LIST_DIR}/commands/updates.cpp
      ${CMAKE_CURRENT_LIST_DIR}/manifest/context.cpp
    PUBLIC_LIBS
      platform_app kewo_shell_rules platform_single_instance platform_window_state platform_autostart_plugin platform_deep_link_plugin platform_notification_plugin platform_opener_plugin platform_updater_plugin platform_deep_link
      platform_launcher kewo_links kewo_local_key kewo_desktop_text kewo_args kewo_manifest_acl kewo_manifest_csp kewo_manifest_identity
      kewo_icons platform_page_scripts)

  add_executable(kewo-desktop ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_compile_options(kewo-desktop PRIVATE ${WARNING_FLAGS})
  target_link_libraries(kewo-desktop PRIVATE kewo_shell kewo_web_assets)
  kewo_program(kewo-desktop)
  add_dependencies(kewo-desktop platform_web_extension)
  install(TARGETS kewo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

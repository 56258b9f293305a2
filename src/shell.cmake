# The Kewo shell: the program and the library the end-to-end runner shares.

if(NOT KEWO_FUZZ)

  kewo_library(kewo_shell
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
      kewo_app kewo_shell_rules kewo_single_instance kewo_window_state kewo_autostart_plugin kewo_deep_link_plugin kewo_notification_plugin kewo_opener_plugin kewo_updater_plugin kewo_deep_link
      kewo_launcher kewo_links kewo_local_key kewo_desktop_text kewo_args kewo_manifest_acl kewo_manifest_csp kewo_manifest_identity
      kewo_icons kewo_page_scripts)

  add_executable(kewo-desktop ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_compile_options(kewo-desktop PRIVATE ${KEWO_WARNINGS})
  target_link_libraries(kewo-desktop PRIVATE kewo_shell kewo_web_assets)
  kewo_program(kewo-desktop)
  add_dependencies(kewo-desktop kewo_web_extension)
  install(TARGETS kewo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

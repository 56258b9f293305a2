# Settings of the build. The .example names are reserved and reach nobody.
set(KEWO_APP_ID "example.kewo.desktop" CACHE STRING "Application identifier (reverse domain)")
set(KEWO_SITE_HOST "kewo.example" CACHE STRING "Host of the product's web site (deep links, updates)")
set(KEWO_API_HOST "api.kewo.example" CACHE STRING "Host of the API server")
set(KEWO_MEDIA_HOST "rtc.kewo.example" CACHE STRING "Host of the real-time media server")
# Base64 of a minisign public-key file (152 characters). The default key's
# secret half was discarded when it was made, so nothing verifies against it:
# a build installs updates only once a packager sets the release key here.
set(KEWO_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTk3RDFDNkU4QzBDOUZBRApSV1N0bnd5TWJoeDk2VVk4MUJJRWR2RklRMjVrQ01KaVVURDJqREx6WWUzMWhidUF6NE00akpiRgo=" CACHE STRING "Updater public key (base64 of a minisign public-key file)")
set(KEWO_PACKAGE_NAME "kewo-desktop" CACHE STRING "Native package name")
set(KEWO_PACKAGE_KIND "unknown" CACHE STRING "Package kind marker: unknown, appimage, deb or rpm")
set(KEWO_WEB_DIR "${CMAKE_SOURCE_DIR}/web/dist-desktop" CACHE PATH "Web client folder embedded into the program")
option(KEWO_FUZZ "Build only the libFuzzer targets (needs clang)" OFF)
# What the framework's own build files read.
set(FUZZING ${KEWO_FUZZ})
option(KEWO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (targets may opt out)" OFF)
option(KEWO_WERROR "Treat warnings as errors" OFF)

set_property(CACHE KEWO_PACKAGE_KIND PROPERTY STRINGS unknown appimage deb rpm)
include(${CMAKE_CURRENT_LIST_DIR}/KewoCheckSettings.cmake)
kewo_check_settings("${CMAKE_BINARY_DIR}/CMakeFiles")

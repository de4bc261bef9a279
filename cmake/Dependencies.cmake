# Every third-party library, found once for the whole tree. scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(Protobuf REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# Only the FTXUI that scripts/install-deps.sh built: a copy elsewhere on the machine must not be
# picked up, or the build would pass here and fail on a fresh machine.
# A build folder configured against another prefix remembers that package: forget it.
string(FIND "${ftxui_DIR}" "${ZELK_FTXUI_PREFIX}/" ftxui_dir_in_prefix)
if(NOT ftxui_dir_in_prefix EQUAL 0)
  unset(ftxui_DIR CACHE)
endif()
find_package(ftxui 5 REQUIRED PATHS "${ZELK_FTXUI_PREFIX}" NO_DEFAULT_PATH)
# FTXUI 5.0.0's package declares its targets without include folders; give them the headers
# that sit beside the package, three levels above its lib/cmake/ftxui folder.
get_filename_component(ZELK_FTXUI_INCLUDE_DIR "${ftxui_DIR}/../../../include" ABSOLUTE)
foreach(ftxui_target IN ITEMS ftxui::screen ftxui::dom ftxui::component)
  get_target_property(ftxui_includes ${ftxui_target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT ftxui_includes)
    set_target_properties(${ftxui_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ZELK_FTXUI_INCLUDE_DIR}")
  endif()
endforeach()
find_package(Boost 1.74 REQUIRED)
if(ZELK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=7.86)
execute_process(COMMAND curl-config --protocols OUTPUT_VARIABLE ZELK_CURL_PROTOCOLS RESULT_VARIABLE curl_config_result)
if(NOT curl_config_result EQUAL 0 OR NOT ZELK_CURL_PROTOCOLS MATCHES "(^|\n)WS(\n|$)" OR NOT ZELK_CURL_PROTOCOLS MATCHES "(^|\n)WSS(\n|$)")
  message(FATAL_ERROR "The installed libcurl has no WebSocket (ws and wss) support; run scripts/install-deps.sh to install libcurl 8 from bookworm-backports.")
endif()

# SQLCipher reports the version of the SQLite it embeds; SQLCipher 4 embeds SQLite 3.26 or newer.
pkg_check_modules(SQLCIPHER IMPORTED_TARGET sqlcipher)
if(NOT SQLCIPHER_FOUND OR SQLCIPHER_VERSION VERSION_LESS 3.26)
  message(FATAL_ERROR "SQLCipher 4 or newer is required (found: ${SQLCIPHER_VERSION}); run scripts/install-deps.sh to install it from bookworm-backports.")
endif()

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1 glib-2.0)

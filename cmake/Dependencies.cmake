# Every library comes from Debian's packages (scripts/install-deps.sh installs them). The Windows build
# finds the same libraries cross-compiled from Debian's source packages in VORNA_WINDOWS_PREFIX
# (cmake/WindowsDeps.cmake), and the header-only ones as installed, through VORNA_WINDOWS_HEADERS.
find_package(Threads REQUIRED)
if(WIN32)
  find_package(fmt REQUIRED CONFIG)
  find_package(SQLite3 REQUIRED)
  find_package(CURL REQUIRED CONFIG)
  find_package(re2 REQUIRED CONFIG)
  find_package(zstd REQUIRED CONFIG)
  find_package(simdjson 3.0 REQUIRED CONFIG)
  # The names the native build gets from pkg-config, so the modules link the same way on both.
  add_library(PkgConfig::RE2 INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
  add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::ZSTD INTERFACE zstd::libzstd_static)
  target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
  # The complete cpp-httplib header, without TLS or compression: the server listens on loopback only.
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  target_include_directories(PkgConfig::HTTPLIB INTERFACE "${VORNA_WINDOWS_PREFIX}/include")
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)
  # Header-only libraries: only their own folders of /usr/include, never the Linux system headers.
  add_library(vorna_windows_headers INTERFACE)
  target_include_directories(vorna_windows_headers SYSTEM INTERFACE "${VORNA_WINDOWS_HEADERS}")
  add_library(nlohmann_json::nlohmann_json ALIAS vorna_windows_headers)
  add_library(date::date ALIAS vorna_windows_headers)
else()
  find_package(fmt REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(date REQUIRED)
  find_package(simdjson 3.0 REQUIRED CONFIG)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  # Debian builds cpp-httplib as a library; its flags must match the ones it was compiled with.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# Standalone Asio is header only; we never use Boost.
add_library(vorna_asio INTERFACE)
target_compile_definitions(vorna_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vorna_asio INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(vorna_asio INTERFACE vorna_windows_headers ws2_32 mswsock)
  # Windows 10 and later, where the connector runs.
  target_compile_definitions(vorna_asio INTERFACE _WIN32_WINNT=0x0A00)
endif()

if(VORNA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VORNA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Every library comes from Debian's packages (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(date REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# Debian builds cpp-httplib as a library; its flags must match the ones it was compiled with.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Standalone Asio is header only; we never use Boost.
add_library(vorna_asio INTERFACE)
target_compile_definitions(vorna_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vorna_asio INTERFACE Threads::Threads)

if(VORNA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VORNA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

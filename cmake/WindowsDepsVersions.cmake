# The one record of the third-party libraries the Windows build compiles from Debian's source packages.
# Each entry: <source package>|<Debian version to fetch>|<binary package the native build links>.
# The configure step checks that the native package has the same upstream version, so both builds run
# the same library code; a new version means editing this file (and the cache key changes with it).
#
#  - libzstd: the archive's security pool no longer serves 1.5.4+dfsg2-5+deb12u1, which the native
#    build links; its only change is to the zstd command-line tool, which the Windows build does not
#    compile, so the release revision of the same upstream version is fetched.
#  - cpp-httplib: Debian's binary package splits the header and puts the code in a shared library
#    built with OpenSSL, zlib and brotli. The Windows build takes the complete single httplib.h from
#    the same source package and uses it header-only, without TLS or compression (the connector's
#    web server listens on loopback only).
#  - curl is built with Schannel (Windows' own TLS), HTTP only, no OpenSSL, zlib, brotli, zstd,
#    nghttp2, libidn2, libssh2 or libpsl.
#  - simdjson: the static library with the same kernels as Debian's (SSE4.2, AVX2, AVX-512 chosen
#    at run time).
#
# Header-only libraries are used as installed (nlohmann-json3-dev, libasio-dev,
# libkainjow-mustache-dev, libhowardhinnant-date-dev).
set(VORNA_WINDOWS_DEPS
  "sqlite3|3.40.1-2+deb12u2|libsqlite3-dev"
  "libzstd|1.5.4+dfsg2-5|libzstd-dev"
  "re2|20220601+dfsg-1|libre2-dev"
  "fmtlib|9.1.0+ds1-2|libfmt-dev"
  "curl|7.88.1-10+deb12u15|libcurl4-openssl-dev"
  "cpp-httplib|0.11.4+ds-1+deb12u1|libcpp-httplib-dev"
  "simdjson|3.0.1-1|libsimdjson-dev")
set(VORNA_WINDOWS_HEADER_ONLY_DEPS nlohmann-json3-dev libasio-dev libkainjow-mustache-dev libhowardhinnant-date-dev)

# HTTP client (libcurl, OpenSSL flavour) and international host names in URLs (libidn2).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
target_link_libraries(zx_core PUBLIC PkgConfig::CURL PkgConfig::IDN2)

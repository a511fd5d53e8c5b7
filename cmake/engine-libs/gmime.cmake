# MIME parsing of fetched messages.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
target_link_libraries(zx_content PUBLIC PkgConfig::GMIME)

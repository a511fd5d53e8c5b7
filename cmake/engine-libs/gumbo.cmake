# HTML5 parsing for the mail sanitiser.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
target_link_libraries(zx_engine PUBLIC PkgConfig::GUMBO)

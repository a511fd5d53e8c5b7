# HTML5 parsing for the mail sanitiser.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
target_link_libraries(zx_content PUBLIC PkgConfig::GUMBO)

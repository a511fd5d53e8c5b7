# The Secret Service client that keeps the vault's master key.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(zx_core PUBLIC PkgConfig::LIBSECRET)

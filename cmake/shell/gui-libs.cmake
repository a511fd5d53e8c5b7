# GTK 3 and WebKitGTK for the windows, libnotify and AppIndicator for notifications and the tray,
# Brotli for decoding the embedded pages.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(zx_shell PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLIDEC)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(zx_shell PUBLIC PkgConfig::LIBNOTIFY)

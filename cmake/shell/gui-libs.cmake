# GTK 3 and WebKitGTK for the windows and the tray (the notifications go over D-Bus through GTK's own
# GIO), Brotli for decoding the embedded pages.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(zx_shell PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLIDEC)

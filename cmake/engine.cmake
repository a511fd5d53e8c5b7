# Core and mail engine: one static library that links no GUI library.
find_package(Threads REQUIRED)
# Engine libraries found through pkg-config: one line per library.
# pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
file(GLOB_RECURSE ZX_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/core/*.cpp ${PROJECT_SOURCE_DIR}/src/mail/*.cpp)
add_library(zx_engine STATIC ${ZX_ENGINE_SOURCES})
target_include_directories(zx_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(zx_engine PRIVATE ${ZX_WARNINGS})
target_compile_definitions(zx_engine PUBLIC ZX_VERSION="${PROJECT_VERSION}")
target_link_libraries(zx_engine PUBLIC
  nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto OpenSSL::SSL SQLite::SQLite3 Threads::Threads)

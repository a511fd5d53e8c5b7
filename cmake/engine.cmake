# Core and mail engine: one static library that links no GUI library.
find_package(Threads REQUIRED)
file(GLOB_RECURSE ZX_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/core/*.cpp ${PROJECT_SOURCE_DIR}/src/mail/*.cpp)
add_library(zx_engine STATIC ${ZX_ENGINE_SOURCES})
target_include_directories(zx_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(zx_engine PRIVATE ${ZX_WARNINGS})
target_compile_definitions(zx_engine PUBLIC ZX_VERSION="${PROJECT_VERSION}")
target_link_libraries(zx_engine PUBLIC
  nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto OpenSSL::SSL SQLite::SQLite3 Threads::Threads)

# Further engine libraries: one file per library in cmake/engine-libs/, each linking it to zx_engine
# (for example pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo) and
# target_link_libraries(zx_engine PUBLIC PkgConfig::GUMBO)).
file(GLOB ZX_ENGINE_LIBS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/engine-libs/*.cmake)
foreach(lib IN LISTS ZX_ENGINE_LIBS)
  include(${lib})
endforeach()

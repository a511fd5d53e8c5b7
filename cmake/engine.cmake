# The engine: one static library per layer of cmake/layers.cmake, none linking a GUI library.
# A layer compiles against an include root of its own (layers/<name>/ in the build folder) that shows
# only its own folders, and reaches lower layers only through the libraries it links: an include of a
# layer above, or of a feature it does not use, fails to compile. `zx_engine` is the top; linking it
# brings every layer.
find_package(Threads REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/layers.cmake)

# A folder of src/mail outside every layer would not be built at all.
file(GLOB ZX_MAIL_FOLDERS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/mail/*)
foreach(folder IN LISTS ZX_MAIL_FOLDERS)
  set(layered FALSE)
  foreach(layer IN LISTS ZX_LAYERS)
    if(folder IN_LIST ZX_LAYER_${layer}_DIRS)
      set(layered TRUE)
    endif()
  endforeach()
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder} AND NOT layered)
    message(FATAL_ERROR "src/${folder} belongs to no layer: add it to cmake/layers.cmake")
  endif()
endforeach()

foreach(layer IN LISTS ZX_LAYERS)
  set(target zx_${layer})
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  set(sources)
  foreach(dir IN LISTS ZX_LAYER_${layer}_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
    file(REMOVE ${root}/${dir})
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${dir})
      get_filename_component(parent ${root}/${dir} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${ZX_WARNINGS})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)  # a layer without sources yet
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${root})
  foreach(used IN LISTS ZX_LAYER_${layer}_USES)
    target_link_libraries(${target} ${scope} zx_${used})
  endforeach()
endforeach()

target_compile_definitions(zx_core PUBLIC ZX_VERSION="${PROJECT_VERSION}")
target_link_libraries(zx_core PUBLIC
  nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto OpenSSL::SSL SQLite::SQLite3 Threads::Threads)

# Further engine libraries: one file per library in cmake/engine-libs/, each linking it to the lowest
# layer that uses it (for example pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo) and
# target_link_libraries(zx_content PUBLIC PkgConfig::GUMBO)).
file(GLOB ZX_ENGINE_LIBS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/engine-libs/*.cmake)
foreach(lib IN LISTS ZX_ENGINE_LIBS)
  include(${lib})
endforeach()

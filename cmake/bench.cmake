# Benchmarks, one executable per folder under bench/, named zx_bench_<folder> in the build's bench/
# folder, where `make bench` finds them; bench/support is not one but a library they all link (corpora
# shared between benchmarks). Built by `make test` and `make bench`, never run by the tests.
file(GLOB ZX_BENCH_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*)
if(ZX_SANITIZE)
  return()  # timings under the sanitizers mean nothing
endif()
file(GLOB ZX_BENCH_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/support/*.cpp)
add_library(zx_bench_support STATIC ${ZX_BENCH_SUPPORT})
target_include_directories(zx_bench_support PUBLIC ${PROJECT_SOURCE_DIR}/bench/support)
target_compile_options(zx_bench_support PRIVATE ${ZX_WARNINGS})
target_link_libraries(zx_bench_support PUBLIC zx_engine)
list(REMOVE_ITEM ZX_BENCH_DIRS ${PROJECT_SOURCE_DIR}/bench/support)
foreach(dir IN LISTS ZX_BENCH_DIRS)
  if(IS_DIRECTORY ${dir})
    get_filename_component(name ${dir} NAME)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
      add_executable(zx_bench_${name} ${sources})
      target_compile_options(zx_bench_${name} PRIVATE ${ZX_WARNINGS})
      # The tests' real peers (Dovecot) and fixtures serve the benchmarks too.
      target_link_libraries(zx_bench_${name} PRIVATE zx_engine zx_test_support zx_bench_support)
      set_target_properties(zx_bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    endif()
  endif()
endforeach()
# The import benchmark times a search as a whole process too: the harness the tests drive.
if(TARGET zx_bench_import AND TARGET zx-ipc)
  add_dependencies(zx_bench_import zx-ipc)
endif()

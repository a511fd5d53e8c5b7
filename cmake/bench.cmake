# Benchmarks, one executable per folder under bench/, named zx_bench_<folder> in the build's bench/
# folder, where `make bench` finds them. Built with the rest, never run by the tests.
file(GLOB ZX_BENCH_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*)
if(ZX_SANITIZE)
  return()  # timings under the sanitizers mean nothing
endif()
foreach(dir IN LISTS ZX_BENCH_DIRS)
  if(IS_DIRECTORY ${dir})
    get_filename_component(name ${dir} NAME)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
      add_executable(zx_bench_${name} ${sources})
      target_compile_options(zx_bench_${name} PRIVATE ${ZX_WARNINGS})
      # The tests' real peers (Dovecot) and fixtures serve the benchmarks too.
      target_link_libraries(zx_bench_${name} PRIVATE zx_engine zx_test_support)
      set_target_properties(zx_bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    endif()
  endif()
endforeach()

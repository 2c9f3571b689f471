# Compiler flags, warnings and the compiler cache.

# ccache: one cache shared by every clone of the repository. Paths are made
# relative to the source tree and the build directory is not hashed, so a
# build in another checkout hits the same entries.
# The settings reach ccache through env(1): `cmake -E env` takes about 25 ms to start, once for
# every compile.
find_program(ZQ_CCACHE ccache)
find_program(ZQ_ENV env)
if(ZQ_ENV)
  set(ZQ_CCACHE_ENV "${ZQ_ENV}")
else()
  set(ZQ_CCACHE_ENV "${CMAKE_COMMAND}" -E env)
endif()
list(APPEND ZQ_CCACHE_ENV "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=true
     CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
if(ZQ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_zq_launcher ${ZQ_CCACHE_ENV} "${ZQ_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_zq_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zq_launcher})
  message(STATUS "Using ccache: ${ZQ_CCACHE}")
endif()

add_compile_options(-Wall -Wextra)
if(ZQ_WERROR)
  add_compile_options(-Werror)
endif()

# Kernel code must give bit-identical results on every machine: no contraction
# into fused multiply-add anywhere, and no host-specific instruction set.
add_compile_options(-ffp-contract=off)

if(ZQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZQ_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

string(TOLOWER "${ZQ_SANITIZE}" _zq_sanitize)
if(_zq_sanitize STREQUAL "thread")
  # -Wno-tsan: Boost.Asio fences a handler it runs in place on the calling thread; the thread
  # sanitizer does not model fences, which gcc reports as a warning. The instrumentation also
  # makes gcc's maybe-uninitialized analysis report false positives inside Boost (Signals2).
  # -gz compresses the debug sections: the whole tree otherwise takes more than 32 GB.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -gz -Wno-tsan -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=thread -gz)
elseif(_zq_sanitize STREQUAL "address" OR _zq_sanitize STREQUAL "on")
  # The sanitizers' instrumentation makes gcc's maybe-uninitialized analysis report false
  # positives inside Boost.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g
                      -gz -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined -gz)
elseif(NOT _zq_sanitize STREQUAL "off" AND NOT _zq_sanitize STREQUAL "")
  message(FATAL_ERROR "ZQ_SANITIZE must be OFF, address or thread, not '${ZQ_SANITIZE}'")
endif()

# lld links the test programs, benchmarks and link-check objects several times faster than the
# default linker.
find_program(ZQ_LLD ld.lld)
if(ZQ_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Symbol names for stack traces.
set(CMAKE_ENABLE_EXPORTS ON)
add_link_options(-rdynamic)

# Helpers that keep per-folder CMake files short.

# zq_add_library(<name> <root>): a shared library made of every source under
# <root>/src, with public headers in <root>/inc/common.
function(zq_add_library name root)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       "${root}/src/*.cpp" "${root}/src/*.c")
  add_library(${name} SHARED ${_sources})
  target_include_directories(${name} PUBLIC "${root}/inc/common"
                                     PRIVATE "${root}/src/common")
endfunction()

# zq_add_test_folder(<library> <folder>): one test program per folder of
# tests, named after the library and the folder, linked with GoogleTest's main.
# Test sources may read fixtures through ZQ_TEST_DATA_DIR. Every run of a test
# gets XDG folders of its own (scripts/test-in-fresh-home.sh).
function(zq_add_test_folder library folder)
  get_filename_component(_leaf "${folder}" NAME)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  set(_target "${library}_${_leaf}_tests")
  add_executable(${_target} ${_sources})
  target_link_libraries(${_target} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${_target} PRIVATE
    "ZQ_TEST_DATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/data\""
    "ZQ_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
  set_property(TARGET ${_target} PROPERTY CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/test-in-fresh-home.sh")
  gtest_discover_tests(${_target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZQ_REALTIME_SCHEDULING=0;ZQ_TEST_MODE=1;OPENBLAS_NUM_THREADS=1"
               TIMEOUT 300)
endfunction()

# zq_add_tests(<library>): a test program for every folder directly under the
# current source folder (except data/).
function(zq_add_tests library)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_child IN LISTS _children)
    get_filename_component(_leaf "${_child}" NAME)
    if(IS_DIRECTORY "${_child}" AND NOT _leaf STREQUAL "data")
      zq_add_test_folder(${library} "${_child}")
    endif()
  endforeach()
endfunction()

# Families and the libraries made of them.
#
# A family is one folder of a library (zqf/log, core/engine, modules/api, ...): its public
# headers under <root>/inc/common/<family>, its sources and private headers under
# <root>/src/common/<family>. Deeper folders belong to the family unless they are families of
# their own. Each family is a static library target of its own (zqf/network/http becomes
# zqf_network_http) that links the families it declares and nothing else, so that code using an
# undeclared family fails to link; its test program links only that target. The shared library
# is made of the object files of all its families.
#
#   zq_library(<name> <root>)            begins the families of a library
#   zq_family(<family>
#             [USES <family>...]          families it may use (their headers and code)
#             [LIBS <target>...]          libraries its sources use
#             [PUBLIC_LIBS <target>...]   libraries its public headers need
#             [PUBLIC_LIBRARY_HEADERS <prefix>...]  library headers its public headers may include
#             [TESTS <folder>]            its test folder, relative to <root>/tests
#             [TEST_USES <family>...]     further families its tests use (fixtures, helpers)
#             [SIGNAL_CHAIN])             a family of the signal chain: neither it nor its tests
#                                         include the engine or the products, whatever its uses bring
#   zq_folder(<folder> <purpose>)        a folder of child families (it holds no code itself) and
#                                        what they hold, for the family list in docs/DEVELOPING.md
#   zq_library_finish()                  makes the family targets and the shared library
#   zq_program(<target> <folder> USES <family>... [LIBS <target>...])   a program of one folder
#   zq_add_tests(<library> [HELPERS <source>...])  one test program per family's test folder;
#                                        the helper sources (relative to <root>/tests) are compiled
#                                        once, for every test program that may include their headers
#   zq_fuzz_target(<name> USES <family>...)  the fuzz target fuzz/<name>.cpp
#   zq_fuzz_finish(HELPERS <name>...)    refuses fuzz sources that are neither targets nor helpers
#   zq_write_layering()                  writes <build>/layering.json
#
# scripts/check-layering.py reads layering.json to refuse includes that the declarations do not
# allow (the CTest test "LayeringCheck").

# The target name of a family: its path with "/" as "_".
function(zq_family_target family out)
  string(REPLACE "/" "_" _target "${family}")
  set(${out} "${_target}" PARENT_SCOPE)
endfunction()

function(zq_family_targets out)
  set(_targets "")
  foreach(_family IN LISTS ARGN)
    zq_family_target("${_family}" _target)
    list(APPEND _targets ${_target})
  endforeach()
  set(${out} "${_targets}" PARENT_SCOPE)
endfunction()

# The kind of precompiled header of a family's code, as a suffix of "library" or "test": "-qt"
# when it compiles with Qt (its own libraries or what its uses bring), "-signal" when it compiles
# with Boost.Signals2, "" otherwise.
function(zq_family_pch_kind family out)
  get_property(_libs GLOBAL PROPERTY ZQ_FAMILY_${family}_LIBS)
  get_property(_signal GLOBAL PROPERTY ZQ_FAMILY_${family}_BRINGS_SIGNAL)
  get_property(_qt GLOBAL PROPERTY ZQ_FAMILY_${family}_BRINGS_QT)
  if(_qt OR "${_libs}" MATCHES "Qt6::")
    set(${out} "-qt" PARENT_SCOPE)
  elseif(_signal)
    set(${out} "-signal" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Removes from the list in <files_var> the files under those of <folders> that lie below <folder>
# (a deeper folder that belongs to someone else).
function(zq_drop_nested files_var folder)
  set(_files "${${files_var}}")
  foreach(_other IN LISTS ARGN)
    string(FIND "${_other}" "${folder}/" _nested)
    if(_nested EQUAL 0)
      list(FILTER _files EXCLUDE REGEX "^${_other}/")
    endif()
  endforeach()
  set(${files_var} "${_files}" PARENT_SCOPE)
endfunction()

macro(zq_library name root)
  set(ZQ_LIBRARY "${name}")
  set(ZQ_LIBRARY_ROOT "${root}")
  set(ZQ_LIBRARY_FAMILIES "")
endmacro()

function(zq_family family)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SIGNAL_CHAIN" "TESTS" "USES;LIBS;PUBLIC_LIBS;PUBLIC_LIBRARY_HEADERS;TEST_USES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zq_family(${family}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  get_property(_known GLOBAL PROPERTY ZQ_FAMILIES)
  if(family IN_LIST _known)
    message(FATAL_ERROR "zq_family(${family}) declared twice")
  endif()
  foreach(_use IN LISTS ARG_USES)
    if(NOT _use IN_LIST _known)
      message(FATAL_ERROR "zq_family(${family}) uses ${_use}, which is not declared before it")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZQ_FAMILIES "${family}")
  foreach(_key IN ITEMS USES LIBS PUBLIC_LIBS PUBLIC_LIBRARY_HEADERS TESTS TEST_USES SIGNAL_CHAIN)
    set_property(GLOBAL PROPERTY ZQ_FAMILY_${family}_${_key} "${ARG_${_key}}")
  endforeach()
  # What its users compile with, for the kind of its precompiled header: Boost.Signals2 when it is
  # zqf/signal or uses it, Qt when its public headers or a family it uses bring Qt.
  set(_signal FALSE)
  set(_qt FALSE)
  if(family STREQUAL "zqf/signal")
    set(_signal TRUE)
  endif()
  if("${ARG_PUBLIC_LIBS}" MATCHES "Qt6::")
    set(_qt TRUE)
  endif()
  foreach(_use IN LISTS ARG_USES)
    get_property(_use_signal GLOBAL PROPERTY ZQ_FAMILY_${_use}_BRINGS_SIGNAL)
    get_property(_use_qt GLOBAL PROPERTY ZQ_FAMILY_${_use}_BRINGS_QT)
    if(_use_signal)
      set(_signal TRUE)
    endif()
    if(_use_qt)
      set(_qt TRUE)
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY ZQ_FAMILY_${family}_BRINGS_SIGNAL ${_signal})
  set_property(GLOBAL PROPERTY ZQ_FAMILY_${family}_BRINGS_QT ${_qt})
  set(ZQ_LIBRARY_FAMILIES ${ZQ_LIBRARY_FAMILIES} "${family}" PARENT_SCOPE)
endfunction()

function(zq_folder folder purpose)
  string(REPLACE "\"" "\\\"" _purpose "${purpose}")
  set_property(GLOBAL APPEND PROPERTY ZQ_FOLDER_ENTRIES "{\"name\": \"${folder}\", \"purpose\": \"${_purpose}\"}")
endfunction()

# A JSON list of quoted strings.
function(zq_json_list out)
  set(_items "")
  foreach(_item IN LISTS ARGN)
    list(APPEND _items "\"${_item}\"")
  endforeach()
  list(JOIN _items ", " _joined)
  set(${out} "[${_joined}]" PARENT_SCOPE)
endfunction()

# One family's entry of layering.json; folders relative to the source tree. A further argument
# that is true marks a family of the signal chain.
function(zq_record_layering name library public_dir private_dir tests uses test_uses public_headers)
  set(_folders "")
  foreach(_folder IN ITEMS public_dir private_dir tests)
    set(_path "")
    if(${_folder})
      file(RELATIVE_PATH _path "${CMAKE_SOURCE_DIR}" "${${_folder}}")
    endif()
    string(APPEND _folders "\"${_folder}\": \"${_path}\", ")
  endforeach()
  zq_json_list(_uses ${uses})
  zq_json_list(_test_uses ${test_uses})
  zq_json_list(_headers ${public_headers})
  set(_signal_chain false)
  # ARGV8 is read only when given: an unset one would be the caller's variable of that name.
  if(ARGC GREATER 8)
    if(ARGV8)
      set(_signal_chain true)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY ZQ_LAYERING_ENTRIES
    "{\"name\": \"${name}\", \"library\": \"${library}\", ${_folders}\"uses\": ${_uses}, \"test_uses\": ${_test_uses}, \"public_library_headers\": ${_headers}, \"signal_chain\": ${_signal_chain}}")
endfunction()

function(zq_library_finish)
  find_package(Threads REQUIRED)
  set(_root "${ZQ_LIBRARY_ROOT}")
  set(_objects "")
  set(_private_libs "")
  set(_public_libs "")
  foreach(_family IN LISTS ZQ_LIBRARY_FAMILIES)
    zq_family_target("${_family}" _target)
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
         "${_root}/src/common/${_family}/*.cpp" "${_root}/src/common/${_family}/*.c")
    # Folders below that are families of their own keep their sources.
    set(_family_folders "")
    foreach(_other IN LISTS ZQ_LIBRARY_FAMILIES)
      list(APPEND _family_folders "${_root}/src/common/${_other}")
    endforeach()
    zq_drop_nested(_sources "${_root}/src/common/${_family}" ${_family_folders})
    get_property(_uses GLOBAL PROPERTY ZQ_FAMILY_${_family}_USES)
    get_property(_libs GLOBAL PROPERTY ZQ_FAMILY_${_family}_LIBS)
    get_property(_plibs GLOBAL PROPERTY ZQ_FAMILY_${_family}_PUBLIC_LIBS)
    get_property(_pheaders GLOBAL PROPERTY ZQ_FAMILY_${_family}_PUBLIC_LIBRARY_HEADERS)
    get_property(_tests GLOBAL PROPERTY ZQ_FAMILY_${_family}_TESTS)
    get_property(_test_uses GLOBAL PROPERTY ZQ_FAMILY_${_family}_TEST_USES)
    get_property(_signal_chain GLOBAL PROPERTY ZQ_FAMILY_${_family}_SIGNAL_CHAIN)
    zq_family_targets(_use_targets ${_uses})
    if(_sources)
      zq_unity_sources(${_target} _sources ${_sources})
      add_library(${_target} STATIC ${_sources})
      target_include_directories(${_target} PUBLIC "${_root}/inc/common" PRIVATE "${_root}/src/common")
      target_link_libraries(${_target} PUBLIC ${_use_targets} ${_plibs} Threads::Threads PRIVATE ${_libs})
      zq_family_optimisation(${_family} ${_target})
      # The precompiled header is C++: a family of C sources goes without.
      set(_cxx_sources ${_sources})
      list(FILTER _cxx_sources EXCLUDE REGEX "\\.c$")
      if(_cxx_sources)
        zq_family_pch_kind("${_family}" _kind)
        zq_precompiled_header(${_target} library${_kind})
      endif()
      list(APPEND _objects "$<TARGET_OBJECTS:${_target}>")
      if(ZQ_LINK_CHECK)
        zq_link_check(${_target} "${_use_targets}" "${_plibs}" "${_libs}")
        set_property(GLOBAL APPEND PROPERTY ZQ_ARCHIVE_ENTRIES "\"${_family}\": \"$<TARGET_FILE:${_target}>\"")
        set_property(GLOBAL APPEND PROPERTY ZQ_ARCHIVE_TARGETS ${_target})
      endif()
    else()
      add_library(${_target} INTERFACE)
      target_include_directories(${_target} INTERFACE "${_root}/inc/common")
      target_link_libraries(${_target} INTERFACE ${_use_targets} ${_plibs} Threads::Threads)
    endif()
    list(APPEND _private_libs ${_libs})
    list(APPEND _public_libs ${_plibs})
    if(ZQ_CHECK_HEADERS)
      zq_check_public_headers(${_family} ${_target} "${_root}")
    endif()
    set(_test_folder "")
    if(_tests)
      set(_test_folder "${_root}/tests/${_tests}")
    endif()
    zq_record_layering("${_family}" "${ZQ_LIBRARY}" "${_root}/inc/common/${_family}"
                       "${_root}/src/common/${_family}" "${_test_folder}" "${_uses}" "${_test_uses}"
                       "${_pheaders}" ${_signal_chain})
  endforeach()
  list(REMOVE_DUPLICATES _private_libs)
  list(REMOVE_DUPLICATES _public_libs)
  add_library(${ZQ_LIBRARY} SHARED ${_objects})
  target_include_directories(${ZQ_LIBRARY} PUBLIC "${_root}/inc/common")
  target_link_libraries(${ZQ_LIBRARY} PUBLIC ${_public_libs} Threads::Threads PRIVATE ${_private_libs})
  set_property(GLOBAL PROPERTY ZQ_LIBRARY_${ZQ_LIBRARY}_FAMILIES "${ZQ_LIBRARY_FAMILIES}")
  set_property(GLOBAL PROPERTY ZQ_LIBRARY_${ZQ_LIBRARY}_ROOT "${_root}")
  set_property(GLOBAL APPEND PROPERTY ZQ_LIBRARIES "${ZQ_LIBRARY}")
endfunction()

# Families whose code hardly profits from -O3 (network and web servers, the modules, the
# application's panels, dialogs, controls and services, the set-up, configuration, session, scene,
# schedule, server-client and device-management families, and the controllers of the sound
# visualisation, the export sessions and the live detection): they compile at -O1 in an optimised
# build, which takes them 20 to 40 % less time than -O3 or -O2 (these are about as slow as each
# other on Boost.Asio and Qt code). The signal chain, its kernels, the codecs, the stream writers,
# the recording archive and its purge, the array health check's sweep (core/healthcheck, whose
# benchmark's sweep took longer at -O1), the candidate log (core/detection/history, a few per cent more instructions
# at -O1), the drawing of views (but the beam markers' layer, core/view/beam, which leaves its
# drawing to a few OpenGL calls), the handheld unit's display conversion (zqf/quillback, several
# times slower at -O1) and the external API's command path (a few per cent slower at -O1) keep the
# build type's level; so do the USB array devices (zqf/array/usb/device: an isochronous capture
# took 40 % more processor time at -O1), the recording format (opening and seeking 10 % slower),
# zqf/io (its file writes slower, in noisy runs), the classifiers (core/classifier: voice
# activity detection 25 % slower) and the timeline's tiles (shell/timeline: decoding 40 %
# slower). The programs' own sources (their entry points and the API host's commands) are glue
# and compile at -O1 too. An entry ending in "/" names every family below that folder.
set(ZQ_LOW_OPTIMISATION_FAMILIES
    zqf/network/ zqf/staticweb modules/
    shell/panels shell/session shell/files shell/webmessage shell/bridge shell/module shell/widgets
    shell/scenes shell/arrays shell/browser/ shell/keyvalue shell/presetfile shell/presets
    shell/services shell/application shell/webview shell/connectedarrays
    shell/listening shell/mainview
    zqf/platform zqf/parameter zqf/handheld zqf/update zqf/diagnostics zqf/cache
    zqf/gpsd zqf/ublox zqf/usb/boot zqf/usb/benchmark zqf/camera/description
    zqf/array/description zqf/array/net/protocol zqf/array/net/discovery zqf/array/net/device
    zqf/array/usb/production
    core/session core/engine core/module core/settings core/preset core/ui core/update core/task
    core/recordingmanager core/recordingschedule core/scenemodel core/sceneeditor core/serverclient/
    core/classifierconfig core/source/query core/source/discovery core/detection/recordinglog
    core/simulation/arraytypes core/visualization/controller core/export/session
    core/detection/classification core/view/beam shell/controls startup
    Velmark-Ruvodezu-Camera zq-api-host make-beamforming-configs)

function(zq_family_optimisation family target)
  foreach(_entry IN LISTS ZQ_LOW_OPTIMISATION_FAMILIES)
    string(FIND "${family}" "${_entry}" _at)
    if(family STREQUAL _entry OR (_entry MATCHES "/$" AND _at EQUAL 0))
      # After the build type's -O3 on the command line, so it is the one that holds.
      target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo>:-O1>")
      return()
    endif()
  endforeach()
endfunction()

# Unity sources: the sources of a family, or of a test program, are compiled a few at a time as one
# source (<build>/unity/<target>_<n>.cpp, which includes them by paths relative to itself, so that
# every clone's unity sources read the same and share the compiler cache). Sources that must not
# share one, because their file-local names collide, are listed in pairs in cmake/ZqUnityApart.txt
# (a source alone on a line is always compiled on its own), and scripts/find-unity-collisions.py
# finds them. A source that defines macros or sets pragmas is compiled on its own, and so is one
# that Qt's moc or uic reads (the Qt families' other sources share unity sources like any); one with
# a file-scope using-directive comes last in its unity source. Off in the sanitizer and fuzz
# builds, which compile every source on its own includes.
function(zq_unity_read_apart)
  get_property(_read GLOBAL PROPERTY ZQ_UNITY_APART_READ)
  if(_read)
    return()
  endif()
  set_property(GLOBAL PROPERTY ZQ_UNITY_APART_READ TRUE)
  set(_list "${CMAKE_SOURCE_DIR}/cmake/ZqUnityApart.txt")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_list}")
  if(NOT EXISTS "${_list}")
    return()
  endif()
  file(STRINGS "${_list}" _lines)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" _pair "${_line}")
    list(LENGTH _pair _count)
    if(_count EQUAL 1)
      set_property(GLOBAL PROPERTY ZQ_UNITY_ALONE_${_pair} TRUE)
    else()
      list(GET _pair 0 _first)
      list(GET _pair 1 _second)
      set_property(GLOBAL APPEND PROPERTY ZQ_UNITY_APART_${_first} "${_second}")
      set_property(GLOBAL APPEND PROPERTY ZQ_UNITY_APART_${_second} "${_first}")
    endif()
  endforeach()
endfunction()

# Sets <out> to the sources that <target> compiles in place of <sources>: unity sources of up to
# ZQ_UNITY_BATCH sources each, and the sources compiled on their own.
function(zq_unity_sources target out)
  set(_sources ${ARGN})
  if(NOT ZQ_UNITY OR ZQ_UNITY_BATCH LESS 2)
    set(${out} ${_sources} PARENT_SCOPE)
    return()
  endif()
  zq_unity_read_apart()
  list(SORT _sources)
  set(_result "")
  set(_batches 0)
  foreach(_source IN LISTS _sources)
    file(RELATIVE_PATH _relative "${CMAKE_SOURCE_DIR}" "${_source}")
    get_property(_alone GLOBAL PROPERTY ZQ_UNITY_ALONE_${_relative})
    # Macros and pragmas would reach the sources after them; moc and uic read the sources they
    # serve (Q_OBJECT, an included moc file or ui_ header) by name.
    file(STRINGS "${_source}" _directives LIMIT_COUNT 1
         REGEX "^[ \t]*#[ \t]*(define|undef|pragma)[ \t]|Q_OBJECT|Q_GADGET|^[ \t]*#[ \t]*include[ \t]*\"(ui_|moc_)|\\.moc\"")
    if(_alone OR _directives OR _source MATCHES "\\.c$")
      list(APPEND _result "${_source}")
      continue()
    endif()
    file(STRINGS "${_source}" _usings REGEX "^using namespace ")
    list(FILTER _usings EXCLUDE REGEX "_literals;")
    # A source whose code lies in a namespace named after the file (FooBarTest.cpp:
    # foo_bar_test) before any using-directive keeps its directives in there.
    if(_usings)
      get_filename_component(_stem "${_source}" NAME_WE)
      string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" _stem "${_stem}")
      string(TOLOWER "${_stem}" _stem)
      file(STRINGS "${_source}" _scopes LIMIT_COUNT 1 REGEX "^(namespace [a-z0-9_]+ {|using namespace )")
      if(_scopes STREQUAL "namespace ${_stem} {")
        set(_usings "")
      endif()
    endif()
    get_property(_apart GLOBAL PROPERTY ZQ_UNITY_APART_${_relative})
    # The first batch with room that holds no source to keep apart from this one.
    set(_placed FALSE)
    set(_batch 0)
    while(_batch LESS _batches)
      math(EXPR _batch "${_batch} + 1")
      list(LENGTH _batch_${_batch} _size)
      if(_size GREATER_EQUAL ZQ_UNITY_BATCH OR _closed_${_batch})
        continue()
      endif()
      set(_clash FALSE)
      foreach(_member IN LISTS _batch_${_batch})
        if(_member IN_LIST _apart)
          set(_clash TRUE)
          break()
        endif()
      endforeach()
      if(NOT _clash)
        list(APPEND _batch_${_batch} "${_relative}")
        set(_placed ${_batch})
        break()
      endif()
    endwhile()
    if(NOT _placed)
      math(EXPR _batches "${_batches} + 1")
      set(_batch_${_batches} "${_relative}")
      set(_closed_${_batches} FALSE)
      set(_placed ${_batches})
    endif()
    # A using-directive would reach the sources after it.
    if(_usings)
      set(_closed_${_placed} TRUE)
    endif()
  endforeach()
  set(_unity_dir "${CMAKE_BINARY_DIR}/unity")
  set(_batch 0)
  while(_batch LESS _batches)
    math(EXPR _batch "${_batch} + 1")
    list(LENGTH _batch_${_batch} _size)
    if(_size EQUAL 1)
      list(APPEND _result "${CMAKE_SOURCE_DIR}/${_batch_${_batch}}")
      continue()
    endif()
    set(_text "// Generated by zq_unity_sources (cmake/ZqTargets.cmake).\n")
    foreach(_member IN LISTS _batch_${_batch})
      file(RELATIVE_PATH _include "${_unity_dir}" "${CMAKE_SOURCE_DIR}/${_member}")
      string(APPEND _text "#include \"${_include}\"\n")
    endforeach()
    set(_unity "${_unity_dir}/${target}_${_batch}.cpp")
    if(EXISTS "${_unity}")
      file(READ "${_unity}" _old)
    else()
      set(_old "")
    endif()
    if(NOT _old STREQUAL _text)
      file(WRITE "${_unity}" "${_text}")
    endif()
    # g++ takes a source included by another for a header, whose classes must not hold members of
    # file-local types.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT (ZQ_TEST_CLANG AND target MATCHES "_tests$"))
      set_source_files_properties("${_unity}" PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
    list(APPEND _result "${_unity}")
  endwhile()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# Links the objects of a family alone, with its declared uses and libraries, into a shared
# object that may leave no symbol undefined (target <family target>_link_check, in
# <build>/link-check): a member declared in one family and defined in a family above it, which
# the family's users could only get by linking that higher family too, fails the build.
function(zq_link_check target uses public_libs libs)
  add_library(${target}_link_check SHARED "$<TARGET_OBJECTS:${target}>")
  target_link_libraries(${target}_link_check PRIVATE ${uses} ${public_libs} ${libs} Threads::Threads)
  target_link_options(${target}_link_check PRIVATE -Wl,--no-undefined)
  set_target_properties(${target}_link_check PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/link-check")
endfunction()

# The header that <header> includes first thing (only blank lines, "//" comments and
# "#pragma once" before it), as written between the angle brackets; "" when it begins otherwise.
function(zq_header_first_include header out)
  file(READ "${header}" _text)
  set(_first "")
  if(_text MATCHES "^(([ \t]*(//[^\n]*)?\n)|([ \t]*#pragma once[ \t]*\n))*[ \t]*#include <([^>\n]+)>")
    set(_first "${CMAKE_MATCH_5}")
  endif()
  set(${out} "${_first}" PARENT_SCOPE)
endfunction()

# Compiles every public header of a family on its own. A header with a source of the same name
# is compiled first thing in that source (the layering check makes sure it comes first); every
# other one gets a generated source that includes it twice (target <family target>_headers), so
# that a header that needs another include first, or lacks its include guard, fails the build.
# A header that another checked header of the family includes first thing gets no source of its
# own: the other's check compiles it alone, with the same flags, before anything else (the layering
# check holds every header to "#pragma once").
function(zq_check_public_headers family target root)
  file(GLOB _headers CONFIGURE_DEPENDS "${root}/inc/common/${family}/*.h")
  set(_checked "")
  foreach(_header IN LISTS _headers)
    file(RELATIVE_PATH _include "${root}/inc/common" "${_header}")
    string(REGEX REPLACE "\\.h$" ".cpp" _own_source "${root}/src/common/${_include}")
    if(NOT EXISTS "${_own_source}")
      list(APPEND _checked "${_include}")
    endif()
  endforeach()
  # The checked header whose check begins with each header's, if any.
  foreach(_include IN LISTS _checked)
    zq_header_first_include("${root}/inc/common/${_include}" _first)
    if(NOT _first STREQUAL _include AND _first IN_LIST _checked)
      set(_opened_by_${_first} "${_include}")
    endif()
  endforeach()
  list(LENGTH _checked _count)
  set(_sources "")
  foreach(_include IN LISTS _checked)
    # Left to a header whose chain of such checks ends in one that is compiled (not in a loop).
    set(_at "${_include}")
    set(_steps 0)
    while(DEFINED _opened_by_${_at} AND _steps LESS_EQUAL _count)
      set(_at "${_opened_by_${_at}}")
      math(EXPR _steps "${_steps} + 1")
    endwhile()
    if(_steps GREATER 0 AND _steps LESS_EQUAL _count)
      continue()
    endif()
    string(REPLACE "/" "_" _name "${_include}")
    set(_source "${CMAKE_BINARY_DIR}/header_check/${_name}.cpp")
    set(_text "#include <${_include}>\n#include <${_include}>\n")
    if(EXISTS "${_source}")
      file(READ "${_source}" _old)
    else()
      set(_old "")
    endif()
    if(NOT _old STREQUAL _text)
      file(WRITE "${_source}" "${_text}")
    endif()
    list(APPEND _sources "${_source}")
  endforeach()
  if(NOT _sources)
    return()
  endif()
  add_library(${target}_headers OBJECT ${_sources})
  target_link_libraries(${target}_headers PRIVATE ${target})
  # Only parsed, never linked: the compiler reads the header and reports its errors and warnings,
  # and writes no code (an empty object in its place, cmake/zq-header-check.sh); the test
  # programs' compiler does it faster.
  target_compile_options(${target}_headers PRIVATE -O0 -fsyntax-only)
  set(_launcher "${CMAKE_SOURCE_DIR}/cmake/zq-header-check.sh")
  if(ZQ_TEST_CLANG)
    list(APPEND _launcher ${ZQ_TEST_LAUNCHER})
  else()
    list(APPEND _launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set_target_properties(${target}_headers PROPERTIES CXX_COMPILER_LAUNCHER "${_launcher}")
endfunction()

# A program made of every source in <folder>, batched in unity sources like a family's; its
# includes are checked like a family's.
function(zq_program target folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "USES;LIBS")
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  zq_unity_sources(${target} _sources ${_sources})
  add_executable(${target} ${_sources})
  target_include_directories(${target} PRIVATE "${folder}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  zq_family_optimisation(${target} ${target})
  # The precompiled header of the library kind its families imply, so position-independent as
  # the libraries' are: without it a program's sources spent a third of their time reading the
  # standard library and Boost.Signals2 (or the Qt widgets).
  set(_kind "")
  foreach(_use IN LISTS ARG_USES)
    get_property(_use_signal GLOBAL PROPERTY ZQ_FAMILY_${_use}_BRINGS_SIGNAL)
    get_property(_use_qt GLOBAL PROPERTY ZQ_FAMILY_${_use}_BRINGS_QT)
    if(_use_qt)
      set(_kind "-qt")
      break()
    elseif(_use_signal)
      set(_kind "-signal")
    endif()
  endforeach()
  zq_precompiled_header(${target} library${_kind})
  target_compile_options(${target} PRIVATE -fPIC)
  zq_record_layering("${target}" "${target}" "${folder}" "${folder}" "" "${ARG_USES}" "" "")
endfunction()

# A fuzz target: fuzz/<name>.cpp defines LLVMFuzzerTestOneInput and reads only through the
# families it declares, whose targets it links (static, with what they use in turn). With
# ZQ_FUZZ it becomes the libFuzzer program fuzz_<name>; otherwise fuzz_<name> runs the entry
# point on the files and folders it is given (fuzz/replay_main.cpp), and the test
# FuzzReplay.<name> runs it on the corpus folder fuzz/corpus/<name>. Its includes are checked
# like a family's.
function(zq_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "USES")
  set(_source "${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp")
  if(NOT EXISTS "${_source}")
    message(FATAL_ERROR "zq_fuzz_target(${name}): ${_source} does not exist")
  endif()
  get_property(_known GLOBAL PROPERTY ZQ_FAMILIES)
  foreach(_use IN LISTS ARG_USES)
    if(NOT _use IN_LIST _known)
      message(FATAL_ERROR "zq_fuzz_target(${name}) uses ${_use}, which is not declared")
    endif()
  endforeach()
  zq_family_targets(_use_targets ${ARG_USES})
  set(_target "fuzz_${name}")
  if(ZQ_FUZZ)
    add_executable(${_target} "${_source}" $<TARGET_OBJECTS:ZqFuzzQuietLog>)
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${_target} "${_source}" $<TARGET_OBJECTS:ZqFuzzQuietLog> $<TARGET_OBJECTS:ZqFuzzReplayMain>)
    # The replay programs are tests: they compile as the test programs do.
    if(ZQ_BUILD_TESTS)
      set(_qt FALSE)
      foreach(_use IN LISTS ARG_USES)
        get_property(_use_qt GLOBAL PROPERTY ZQ_FAMILY_${_use}_BRINGS_QT)
        if(_use_qt)
          set(_qt TRUE)
        endif()
      endforeach()
      if(_qt)
        zq_test_program_options(${_target} QT)
      else()
        zq_test_program_options(${_target})
      endif()
      add_test(NAME FuzzReplay.${name} COMMAND ${_target} "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
      set_tests_properties(FuzzReplay.${name} PROPERTIES
        ENVIRONMENT "ZQ_REALTIME_SCHEDULING=0;ZQ_TEST_MODE=1;ZQ_AUDIO_OUTPUT=null;OPENBLAS_NUM_THREADS=1" TIMEOUT 300)
    endif()
  endif()
  zq_family_targets(_log_targets zqf/log)
  target_link_libraries(${_target} PRIVATE ${_use_targets} ${_log_targets})
  set_property(GLOBAL APPEND PROPERTY ZQ_FUZZ_SOURCES "${_source}")
  set_property(GLOBAL APPEND PROPERTY ZQ_FUZZ_NAMES "${name}")
  zq_record_layering("${_target}" "${_target}" "${_source}" "${_source}" "" "${ARG_USES}" "" "")
endfunction()

# Every source of fuzz/ is a declared target or one of the helpers named here (the replay main and
# the log silencer that every target links); the helpers form the family fuzz, which uses the log
# family only. Writes <build>/fuzz-targets.json with both lists, which the CTest test
# FuzzTargetsCheck holds against fuzz/ and scripts/fuzz.sh.
function(zq_fuzz_finish)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "HELPERS")
  get_property(_declared GLOBAL PROPERTY ZQ_FUZZ_SOURCES)
  get_property(_names GLOBAL PROPERTY ZQ_FUZZ_NAMES)
  set(_helpers "")
  foreach(_helper IN LISTS ARG_HELPERS)
    set(_source "${CMAKE_SOURCE_DIR}/fuzz/${_helper}.cpp")
    if(NOT EXISTS "${_source}")
      message(FATAL_ERROR "zq_fuzz_finish: the helper ${_source} does not exist")
    endif()
    if(_source IN_LIST _declared)
      message(FATAL_ERROR "zq_fuzz_finish: ${_helper} is declared as a fuzz target and named as a helper")
    endif()
    list(APPEND _helpers "${_source}")
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*.cpp")
  foreach(_source IN LISTS _sources)
    if(NOT _source IN_LIST _declared AND NOT _source IN_LIST _helpers)
      message(FATAL_ERROR "${_source} is no declared fuzz target (zq_fuzz_target in fuzz/CMakeLists.txt)")
    endif()
  endforeach()
  zq_record_layering("fuzz" "fuzz" "${CMAKE_SOURCE_DIR}/fuzz" "${CMAKE_SOURCE_DIR}/fuzz" "" "zqf/log" "" "")
  zq_json_list(_targets_json ${_names})
  zq_json_list(_helpers_json ${ARG_HELPERS})
  file(WRITE "${CMAKE_BINARY_DIR}/fuzz-targets.json.new"
       "{\"targets\": ${_targets_json}, \"helpers\": ${_helpers_json}}\n")
  file(COPY_FILE "${CMAKE_BINARY_DIR}/fuzz-targets.json.new" "${CMAKE_BINARY_DIR}/fuzz-targets.json" ONLY_IF_DIFFERENT)
  file(REMOVE "${CMAKE_BINARY_DIR}/fuzz-targets.json.new")
endfunction()

# Test programs: one per family with a test folder, named <library>_<folder>_tests ("/" as "_"),
# linked with that family alone (every object of it, so that each must link against the declared
# uses), its TEST_USES, the test support target and GoogleTest's main. Every folder of tests must
# belong to a family. Test sources may read fixtures through ZQ_TEST_DATA_DIR. Every run of a test
# gets XDG folders of its own (scripts/test-in-fresh-home.c).
# The families a family uses, directly or through others, and itself.
function(zq_family_closure family out)
  get_property(_known GLOBAL PROPERTY ZQ_FAMILY_${family}_CLOSURE SET)
  if(NOT _known)
    set(_closure "${family}")
    get_property(_uses GLOBAL PROPERTY ZQ_FAMILY_${family}_USES)
    foreach(_use IN LISTS _uses)
      zq_family_closure("${_use}" _used)
      list(APPEND _closure ${_used})
    endforeach()
    list(REMOVE_DUPLICATES _closure)
    set_property(GLOBAL PROPERTY ZQ_FAMILY_${family}_CLOSURE "${_closure}")
  endif()
  get_property(_closure GLOBAL PROPERTY ZQ_FAMILY_${family}_CLOSURE)
  set(${out} "${_closure}" PARENT_SCOPE)
endfunction()

# The rows of scripts/<table> that match pattern, in thread-sanitizer builds only (none elsewhere);
# the table is a dependency of the configuration.
function(zq_thread_sanitizer_table_rows table pattern out)
  set(${out} "" PARENT_SCOPE)
  string(TOLOWER "${ZQ_SANITIZE}" _sanitize)
  if(NOT _sanitize STREQUAL "thread")
    return()
  endif()
  set(_table "${CMAKE_SOURCE_DIR}/scripts/${table}")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_table}")
  file(STRINGS "${_table}" _rows REGEX "${pattern}")
  set(${out} "${_rows}" PARENT_SCOPE)
endfunction()

# Under the thread sanitizer some test programs need gigabytes each (the window's, the
# detectors'): scripts/test-memory.txt gives their largest resident size, and their tests ask
# ctest for that much of the "memory" resource (256 MiB a slot) that ./test --tsan offers from
# the memory available. Elsewhere, and for programs the table does not list, nothing is asked.
function(zq_test_memory_groups target out)
  set(${out} "" PARENT_SCOPE)
  zq_thread_sanitizer_table_rows(test-memory.txt "^${target} [0-9]+$" _rows)
  if(_rows)
    list(GET _rows 0 _row)
    string(REGEX REPLACE "^[^ ]+ " "" _mebibytes "${_row}")
    math(EXPR _slots "(${_mebibytes} + 255) / 256")
    set(${out} PROPERTIES RESOURCE_GROUPS "memory:${_slots}" PARENT_SCOPE)
  endif()
endfunction()

# Under the thread sanitizer tests also run several times slower while the clock that many wait on
# does not: scripts/test-processors.txt gives the processors such a test keeps busy there, and it
# asks ctest for that many of its parallel slots (PROCESSORS), so that tests that must keep up
# with the clock are not started more densely than the processors can run them. The tests are
# known only when ctest discovers them, so the properties are set by a file that ctest includes
# after the discovery's.
function(zq_test_processors target)
  zq_thread_sanitizer_table_rows(test-processors.txt "^${target} [^ ]+ [0-9]+$" _rows)
  if(NOT _rows)
    return()
  endif()
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_processors.cmake")
  set(_text "")
  foreach(_row IN LISTS _rows)
    string(REGEX REPLACE "^[^ ]+ ([^ ]+) ([0-9]+)$" "\\1" _test "${_row}")
    string(REGEX REPLACE "^[^ ]+ ([^ ]+) ([0-9]+)$" "\\2" _processors "${_row}")
    string(APPEND _text "list(FIND ${target}_TESTS [==[${_test}]==] _at)\n"
                        "if(NOT _at EQUAL -1)\n"
                        "  set_tests_properties([==[${_test}]==] PROPERTIES PROCESSORS ${_processors})\n"
                        "endif()\n")
  endforeach()
  file(WRITE "${_script}.new" "${_text}")
  file(COPY_FILE "${_script}.new" "${_script}" ONLY_IF_DIFFERENT)
  file(REMOVE "${_script}.new")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()

# Test helpers whose code is large (the simulated USB array controller's request handlers) are
# compiled once, into a static library of the test kind, instead of in every unity source that
# includes them: a helper source of a family's test folder goes into <library>_<folder>_helpers,
# which every test program of the test kind whose family or test uses reach that family links
# (the archive's objects join a program only when it calls them). Test programs of the test-qt
# kind are position-independent and cannot link it.
function(zq_add_test_helpers library root)
  get_property(_families GLOBAL PROPERTY ZQ_LIBRARY_${library}_FAMILIES)
  set(_by_family "")
  foreach(_helper IN LISTS ARGN)
    set(_owner "")
    set(_owner_length 0)
    foreach(_family IN LISTS _families)
      get_property(_tests GLOBAL PROPERTY ZQ_FAMILY_${_family}_TESTS)
      string(LENGTH "${_tests}/" _length)
      string(FIND "${_helper}" "${_tests}/" _at)
      if(_tests AND _at EQUAL 0 AND _length GREATER _owner_length)
        set(_owner "${_family}")
        set(_owner_length ${_length})
      endif()
    endforeach()
    if(NOT _owner)
      message(FATAL_ERROR "Test helper ${_helper} is in no family's test folder")
    endif()
    zq_family_pch_kind("${_owner}" _kind)
    if(_kind STREQUAL "-qt")
      message(FATAL_ERROR "Test helper ${_helper}: helpers of families that bring Qt are not compiled apart")
    endif()
    zq_family_target("${_owner}" _owner_target)
    list(APPEND _by_family "${_owner_target}")
    set_property(GLOBAL PROPERTY ZQ_TEST_HELPERS_OF_${_owner_target}_FAMILY "${_owner}")
    set_property(GLOBAL APPEND PROPERTY ZQ_TEST_HELPERS_OF_${_owner_target}_SOURCES "${root}/tests/${_helper}")
    set_property(GLOBAL APPEND PROPERTY ZQ_TEST_HELPER_SOURCES "${root}/tests/${_helper}")
  endforeach()
  list(REMOVE_DUPLICATES _by_family)
  foreach(_owner_target IN LISTS _by_family)
    get_property(_owner GLOBAL PROPERTY ZQ_TEST_HELPERS_OF_${_owner_target}_FAMILY)
    get_property(_sources GLOBAL PROPERTY ZQ_TEST_HELPERS_OF_${_owner_target}_SOURCES)
    get_property(_tests GLOBAL PROPERTY ZQ_FAMILY_${_owner}_TESTS)
    string(REPLACE "/" "_" _name "${_tests}")
    set(_target "${library}_${_name}_helpers")
    add_library(${_target} STATIC ${_sources})
    get_property(_test_uses GLOBAL PROPERTY ZQ_FAMILY_${_owner}_TEST_USES)
    zq_family_targets(_test_use_targets ${_test_uses})
    target_link_libraries(${_target} PRIVATE ${_owner_target} ${_test_use_targets} ZqTestSupport ZqTestSupportCode
                          GTest::gtest GTest::gmock)
    target_include_directories(${_target} PRIVATE "${root}/tests" "${root}/tests/${_tests}" "${root}/src/common")
    zq_test_program_options(${_target})
    set_property(GLOBAL APPEND PROPERTY ZQ_TEST_HELPER_LIBRARIES "${_target}")
    set_property(GLOBAL PROPERTY ZQ_TEST_HELPER_${_target}_FAMILY "${_owner}")
  endforeach()
endfunction()

function(zq_add_tests library)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "HELPERS")
  # The launcher every test runs through; the project's warnings, no sanitizer (it tests nothing).
  if(NOT TARGET test-in-fresh-home)
    add_executable(test-in-fresh-home "${CMAKE_SOURCE_DIR}/scripts/test-in-fresh-home.c")
    set_target_properties(test-in-fresh-home PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
    if(ZQ_WERROR)
      target_compile_options(test-in-fresh-home PRIVATE -Werror)
    endif()
  endif()
  get_property(_families GLOBAL PROPERTY ZQ_LIBRARY_${library}_FAMILIES)
  get_property(_root GLOBAL PROPERTY ZQ_LIBRARY_${library}_ROOT)
  set(_owned "")
  foreach(_family IN LISTS _families)
    get_property(_tests GLOBAL PROPERTY ZQ_FAMILY_${_family}_TESTS)
    if(_tests)
      list(APPEND _owned "${_root}/tests/${_tests}")
    endif()
  endforeach()
  if(ARG_HELPERS)
    zq_add_test_helpers(${library} "${_root}" ${ARG_HELPERS})
  endif()
  get_property(_helper_sources GLOBAL PROPERTY ZQ_TEST_HELPER_SOURCES)
  get_property(_helper_libraries GLOBAL PROPERTY ZQ_TEST_HELPER_LIBRARIES)
  foreach(_family IN LISTS _families)
    get_property(_tests GLOBAL PROPERTY ZQ_FAMILY_${_family}_TESTS)
    if(NOT _tests)
      continue()
    endif()
    get_property(_test_uses GLOBAL PROPERTY ZQ_FAMILY_${_family}_TEST_USES)
    get_property(_known GLOBAL PROPERTY ZQ_FAMILIES)
    foreach(_use IN LISTS _test_uses)
      if(NOT _use IN_LIST _known)
        message(FATAL_ERROR "Tests of ${_family} use ${_use}, which is not declared")
      endif()
    endforeach()
    set(_folder "${_root}/tests/${_tests}")
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${_folder}/*.cpp")
    zq_drop_nested(_sources "${_folder}" ${_owned})
    if(_helper_sources)
      list(REMOVE_ITEM _sources ${_helper_sources})
    endif()
    if(NOT _sources)
      message(FATAL_ERROR "Test folder ${_folder} of ${_family} has no tests")
    endif()
    string(REPLACE "/" "_" _name "${_tests}")
    set(_target "${library}_${_name}_tests")
    zq_family_target("${_family}" _family_target)
    zq_family_targets(_test_use_targets ${_test_uses})
    # Every object of the family goes into the program, so each must link against what the family
    # declares; the family's target brings those uses.
    zq_unity_sources(${_target} _sources ${_sources})
    get_target_property(_family_type ${_family_target} TYPE)
    if(_family_type STREQUAL "INTERFACE_LIBRARY")
      add_executable(${_target} ${_sources})
    else()
      add_executable(${_target} ${_sources} "$<TARGET_OBJECTS:${_family_target}>")
    endif()
    target_link_libraries(${_target} PRIVATE ${_family_target} ${_test_use_targets} ZqTestSupport ZqTestSupportCode
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests may reach their own family's private headers (the layering check refuses others').
    target_include_directories(${_target} PRIVATE "${_root}/tests" "${_folder}" "${_root}/src/common")
    target_compile_definitions(${_target} PRIVATE
      "ZQ_TEST_DATA_DIR=\"${_root}/tests/data\""
      "ZQ_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
    # A program that links Qt (through its family or the families its tests use) is
    # position-independent, on the test header with the Qt widgets.
    zq_family_pch_kind("${_family}" _kind)
    foreach(_use IN LISTS _test_uses)
      get_property(_use_qt GLOBAL PROPERTY ZQ_FAMILY_${_use}_BRINGS_QT)
      if(_use_qt)
        set(_kind "-qt")
      endif()
    endforeach()
    if(_kind STREQUAL "-qt")
      zq_test_program_options(${_target} QT)
      # What every test program of the window links (ZQ_QT_TEST_SUPPORT_SOURCES, set by the library).
      if(ZQ_QT_TEST_SUPPORT_SOURCES)
        target_sources(${_target} PRIVATE ${ZQ_QT_TEST_SUPPORT_SOURCES})
      endif()
    else()
      zq_test_program_options(${_target})
      # The helpers of the families its tests may include.
      zq_family_closure("${_family}" _reach)
      foreach(_use IN LISTS _test_uses)
        zq_family_closure("${_use}" _used)
        list(APPEND _reach ${_used})
      endforeach()
      foreach(_helpers IN LISTS _helper_libraries)
        get_property(_helper_family GLOBAL PROPERTY ZQ_TEST_HELPER_${_helpers}_FAMILY)
        if(_helper_family IN_LIST _reach)
          target_link_libraries(${_target} PRIVATE ${_helpers})
        endif()
      endforeach()
    endif()
    # OpenSSL and the C++ runtime, where the program needs them, early in its list of needed
    # libraries: most of the symbols the dynamic loader binds as a test starts are theirs.
    target_link_options(${_target} PRIVATE
      "SHELL:-Wl,--push-state,--as-needed ${OPENSSL_SSL_LIBRARY} ${OPENSSL_CRYPTO_LIBRARY} -lstdc++ -lm -lgcc_s -Wl,--pop-state")
    add_dependencies(${_target} test-in-fresh-home)
    set_property(TARGET ${_target} PROPERTY CROSSCOMPILING_EMULATOR "$<TARGET_FILE:test-in-fresh-home>")
    zq_test_memory_groups(${_target} _memory_properties)
    gtest_discover_tests(${_target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      ${_memory_properties})
    zq_test_processors(${_target})
  endforeach()
  # A folder of tests that no family owns would silently build nothing. Libraries that share the
  # root (declared before this call) own their families' folders.
  get_property(_libraries GLOBAL PROPERTY ZQ_LIBRARIES)
  foreach(_other IN LISTS _libraries)
    get_property(_other_root GLOBAL PROPERTY ZQ_LIBRARY_${_other}_ROOT)
    if(NOT _other STREQUAL library AND _other_root STREQUAL _root)
      get_property(_other_families GLOBAL PROPERTY ZQ_LIBRARY_${_other}_FAMILIES)
      foreach(_family IN LISTS _other_families)
        get_property(_tests GLOBAL PROPERTY ZQ_FAMILY_${_family}_TESTS)
        if(_tests)
          list(APPEND _owned "${_root}/tests/${_tests}")
        endif()
      endforeach()
    endif()
  endforeach()
  file(GLOB_RECURSE _all_tests CONFIGURE_DEPENDS "${_root}/tests/*.cpp")
  foreach(_source IN LISTS _all_tests)
    set(_covered FALSE)
    foreach(_folder IN LISTS _owned)
      string(FIND "${_source}" "${_folder}/" _at)
      if(_at EQUAL 0)
        set(_covered TRUE)
      endif()
    endforeach()
    # The code of the general test helpers (ZQ_TEST_SUPPORT_SOURCES) belongs to no family's tests.
    if(NOT _covered AND NOT _source IN_LIST ZQ_TEST_SUPPORT_SOURCES)
      message(FATAL_ERROR "Test ${_source} is in no family's test folder (zq_family ... TESTS)")
    endif()
  endforeach()
endfunction()

# Writes <build>/layering.json for scripts/check-layering.py.
function(zq_write_layering)
  get_property(_entries GLOBAL PROPERTY ZQ_LAYERING_ENTRIES)
  list(JOIN _entries ",\n    " _joined)
  # Every library's include roots and test root, in the order the libraries were declared.
  get_property(_libraries GLOBAL PROPERTY ZQ_LIBRARIES)
  set(_roots "")
  set(_test_roots "")
  foreach(_library IN LISTS _libraries)
    get_property(_root GLOBAL PROPERTY ZQ_LIBRARY_${_library}_ROOT)
    file(RELATIVE_PATH _relative "${CMAKE_SOURCE_DIR}" "${_root}")
    list(APPEND _roots
         "\"${_library}\": {\"public\": [\"${_relative}/inc/common\"], \"private\": [\"${_relative}/src/common\"]}")
    list(APPEND _test_roots "\"${_relative}/tests\"")
  endforeach()
  list(JOIN _roots ",\n    " _roots_joined)
  list(JOIN _test_roots ", " _test_roots_joined)
  get_property(_folders GLOBAL PROPERTY ZQ_FOLDER_ENTRIES)
  list(JOIN _folders ",\n    " _folders_joined)
  file(WRITE "${CMAKE_BINARY_DIR}/layering.json.new"
"{
  \"source_dir\": \"${CMAKE_SOURCE_DIR}\",
  \"include_roots\": {
    ${_roots_joined}
  },
  \"test_roots\": [${_test_roots_joined}],
  \"test_support\": [\"ZqFoundation/tests/support\", \"app/tests/support\"],
  \"folders\": [
    ${_folders_joined}
  ],
  \"families\": [
    ${_joined}
  ]
}
")
  file(COPY_FILE "${CMAKE_BINARY_DIR}/layering.json.new" "${CMAKE_BINARY_DIR}/layering.json" ONLY_IF_DIFFERENT)
  file(REMOVE "${CMAKE_BINARY_DIR}/layering.json.new")
  if(ZQ_LINK_CHECK)
    zq_definition_check()
  endif()
endfunction()

# The second half of the link check: every strong symbol of a family's archive that is a member
# of a class is defined by the family that declares the class (scripts/check-layering.py
# --definitions). Runs whenever an archive changes; a finding fails the build.
function(zq_definition_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(_entries GLOBAL PROPERTY ZQ_ARCHIVE_ENTRIES)
  get_property(_targets GLOBAL PROPERTY ZQ_ARCHIVE_TARGETS)
  list(JOIN _entries ",\n  " _joined)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/link-check/archives.json" CONTENT "{\n  ${_joined}\n}\n")
  set(_archives "")
  foreach(_target IN LISTS _targets)
    list(APPEND _archives "$<TARGET_FILE:${_target}>")
  endforeach()
  set(_stamp "${CMAKE_BINARY_DIR}/link-check/definitions.stamp")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/scripts/check-layering.py"
            --layering "${CMAKE_BINARY_DIR}/layering.json"
            --definitions "${CMAKE_BINARY_DIR}/link-check/archives.json"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    DEPENDS ${_targets} ${_archives} "${CMAKE_SOURCE_DIR}/scripts/check-layering.py"
    COMMENT "Checking that every class member is defined by the family that declares it"
    VERBATIM)
  add_custom_target(ZqDefinitionCheck ALL DEPENDS "${_stamp}")
endfunction()

# Test programs build without optimisation (the libraries they test keep theirs), with clang++ when
# ZQ_TEST_CLANG is on, on the precompiled header of their kind: "test", or "test-qt" for a program
# that links Qt, which makes it position-independent (zq_precompiled_header). The others are
# built as plain executables so that their flags match the header's.
function(zq_test_program_options target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "QT" "" "")
  target_compile_options(${target} PRIVATE ${ZQ_TEST_COMPILE_OPTIONS})
  if(ZQ_TEST_CLANG)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${ZQ_TEST_LAUNCHER}")
  endif()
  if(ARG_QT)
    zq_precompiled_header(${target} test-qt)
  else()
    zq_precompiled_header(${target} test)
  endif()
  # The header is made with GoogleTest's options; a program that links no GoogleTest (a fuzz
  # replay) takes them too, or gcc refuses the header.
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
endfunction()

# Precompiled headers, one for each kind of code; a target compiles on the one of its kind:
#   library          the families' sources: the standard library
#   library-signal   families that use zqf/signal: the standard library and Boost.Signals2
#   library-qt       families that use a Qt library: those and the Qt widgets
#   test             the test programs and fuzz replays: GoogleTest, GoogleMock, the standard
#                    library and Boost.Signals2
#   test-qt          test programs that link Qt: those and the Qt widgets, position-independent
#   bench            the benchmarks: Google Benchmark, the standard library and Boost.Signals2
#   bench-qt         benchmarks that link the application: those and the Qt widgets
#   optimised-bench, optimised-bench-qt
#                    the same for the optimised compile of the benchmarks that checks them in an
#                    unoptimised build (bench/CMakeLists.txt)
# zq_library_finish and zq_add_tests choose the kind of each family and test program from its
# declaration, bench/CMakeLists.txt from what a benchmark links. The header of a kind is made by
# the object library Zq<Kind>Pch (ZqLibraryQtPch, ...) when the first target of that kind asks for
# it, compiled as that kind's code is: the test kinds (and the benchmark kinds without
# ZQ_BENCH_OPTIMISED) by the test programs' compiler at -O0, every other by the project's
# compiler. A header is used only where it was made with the same definitions and
# position-independence, so each is made with the fewest definitions its users share (Qt's core
# definitions, not a module's). The library kinds are off with ZQ_LIBRARY_PCH
# (the sanitizer and fuzz builds); the test and benchmark kinds are always on.
set(ZQ_PCH_STANDARD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <complex> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <exception> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex>
    <optional> <ostream> <random> <set> <sstream> <stdexcept> <string> <string_view> <thread> <tuple>
    <type_traits> <utility> <vector>)
set(ZQ_PCH_SIGNAL_HEADERS <boost/signals2/signal.hpp>)
# The Qt headers that the application's sources and tests include most.
set(ZQ_PCH_QT_HEADERS
    <QAction> <QApplication> <QColor> <QComboBox> <QCoreApplication> <QDialog> <QEvent> <QFileDialog>
    <QFont> <QFontMetricsF> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMenu> <QMessageBox>
    <QMouseEvent> <QObject> <QPainter> <QPainterPath> <QPixmap> <QPointer> <QProgressBar> <QPushButton>
    <QSlider> <QString> <QTimer> <QToolButton> <QVBoxLayout> <QWidget>)
set(ZQ_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(ZQ_PCH_BENCH_HEADERS <benchmark/benchmark.h>)
set(ZQ_PCH_KINDS library library-signal library-qt test test-qt bench bench-qt optimised-bench optimised-bench-qt)

function(zq_precompiled_header target kind)
  if(NOT kind IN_LIST ZQ_PCH_KINDS)
    message(FATAL_ERROR "zq_precompiled_header(${target}): no precompiled header of the kind ${kind}")
  endif()
  if(kind MATCHES "^library" AND NOT ZQ_LIBRARY_PCH)
    return()
  endif()
  string(REGEX REPLACE "-qt$" "" _base "${kind}")
  set(_pic OFF)
  if(kind MATCHES "^library" OR kind MATCHES "-qt$")
    set(_pic ON)
  endif()
  string(REPLACE "-" ";" _words "${kind}")
  set(_owner "Zq")
  foreach(_word IN LISTS _words)
    string(SUBSTRING "${_word}" 0 1 _first)
    string(TOUPPER "${_first}" _first)
    string(SUBSTRING "${_word}" 1 -1 _rest)
    string(APPEND _owner "${_first}${_rest}")
  endforeach()
  string(APPEND _owner "Pch")
  if(NOT TARGET ${_owner})
    zq_make_precompiled_header(${_owner} ${kind} ${_base} ${_pic})
  endif()
  # The position-independence of the header: the test and benchmark programs that link no Qt
  # are plain executables; the others compile as position-independent code, as Qt asks.
  if(NOT kind MATCHES "^library")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ${_pic})
    if(_pic)
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_owner})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

function(zq_make_precompiled_header owner kind base pic)
  set(_headers "")
  set(_links "")
  if(base STREQUAL "test")
    list(APPEND _headers ${ZQ_PCH_TEST_HEADERS})
    find_package(GTest REQUIRED)
    list(APPEND _links GTest::gtest GTest::gmock)
  elseif(base MATCHES "bench$")
    list(APPEND _headers ${ZQ_PCH_BENCH_HEADERS})
    find_package(benchmark REQUIRED)
    list(APPEND _links benchmark::benchmark)
  endif()
  list(APPEND _headers ${ZQ_PCH_STANDARD_HEADERS})
  if(NOT kind STREQUAL "library")
    # Boost's headers lie in the system's folder; their users' BOOST_ALL_NO_LIB changes nothing
    # in Signals2, so the header goes without it.
    list(APPEND _headers ${ZQ_PCH_SIGNAL_HEADERS})
  endif()
  add_library(${owner} OBJECT "${CMAKE_SOURCE_DIR}/cmake/ZqPch.cpp")
  set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
  target_compile_options(${owner} PRIVATE -Winvalid-pch)
  if(kind MATCHES "-qt$")
    list(APPEND _headers ${ZQ_PCH_QT_HEADERS})
    # Qt's core definitions, which every user of a Qt module has; the widgets' and the graphics'
    # folders without their modules' definitions, which the headers do not read.
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
    list(APPEND _links Qt6::Core)
    target_include_directories(${owner} SYSTEM PRIVATE
      "$<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>"
      "$<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>")
    target_compile_options(${owner} PRIVATE -fPIC)
  endif()
  target_link_libraries(${owner} PRIVATE ${_links})
  if(base STREQUAL "test" OR (base STREQUAL "bench" AND NOT ZQ_BENCH_OPTIMISED))
    target_compile_options(${owner} PRIVATE ${ZQ_TEST_COMPILE_OPTIONS})
    if(ZQ_TEST_CLANG)
      set_target_properties(${owner} PROPERTIES CXX_COMPILER_LAUNCHER "${ZQ_TEST_LAUNCHER}")
      # clang++ instantiates the header's templates once, in the header, rather than at the end of
      # every source that uses it (about 0.5 s a source). CMake asks for it when clang++ is the
      # project's compiler; here it sees g++.
      target_compile_options(${owner} PRIVATE "SHELL:-Xclang -fpch-instantiate-templates")
    endif()
  endif()
  target_precompile_headers(${owner} PRIVATE ${_headers})
endfunction()

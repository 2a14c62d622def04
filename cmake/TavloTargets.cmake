# Helpers shared by the subsystem folders.

# Warnings for the project's own code only. Whether they are errors is
# CMAKE_COMPILE_WARNING_AS_ERROR (on in CI and scripts/test, off by default).
function(tavlo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 (Release) reports a false -Wrestrict inside libstdc++ for
    # "literal" + std::string&& once the append is inlined (GCC bug 105329).
    # Kept as a warning, never an error, on that compiler only.
    target_compile_options(${target} PRIVATE -Wno-error=restrict)
  endif()
endfunction()

# Unity builds: each library compiles its sources in batches of a few files
# per compiler run, so the headers they share are parsed once per batch.
# CI turns this on: its release and sanitizer builds compile every source in
# about half the time. A developer's build compiles file by file by default,
# which also checks that each file includes what it uses.
option(TAVLO_UNITY "Compile each library's sources in batches (unity build)" OFF)
# Files per batch. Much of a batch's compile is the templates (standard
# library, POCO, Qt, the project's headers) that every batch instantiates and
# compiles again, so fewer, larger batches take less time in all: 16 files
# take about a quarter less CPU time than 8 (a library of more than 16 files
# still gives two or more batches to compile at once). In a batch, every
# file's file-local names share one scope: two files of a library do not
# define the same file-local name (such helpers are shared or renamed).
set(TAVLO_UNITY_BATCH 16 CACHE STRING "Source files per compiler run with TAVLO_UNITY")

# One static library per source folder, made of every .cpp in it and in the
# sub-folders named after SUBDIRS (which group a layer's files by duty).
function(tavlo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "SUBDIRS")
  set(_patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(_sub ${_arg_SUBDIRS})
    list(APPEND _patterns ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_patterns})
  if(NOT _srcs)
    # A folder whose sources have not landed yet still gives a library.
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_srcs} "namespace { [[maybe_unused]] int unused; }\n")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  tavlo_warnings(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${TAVLO_UNITY} UNITY_BUILD_BATCH_SIZE ${TAVLO_UNITY_BATCH})
endfunction()

# TAVLO_TEST_PROGRAMS, when set, names the only test programs to define
# (e.g. sync_TaskQueueTest): the sanitizer runs build and run just those.
# TAVLO_TEST_PROGRAMS_SKIP names programs not to define: CI's plain build
# leaves out those whose every test the sanitizer runs run.
set(TAVLO_TEST_PROGRAMS "" CACHE STRING "Test programs to define (all when empty)")
set(TAVLO_TEST_PROGRAMS_SKIP "" CACHE STRING "Test programs not to define")

function(tavlo_test_wanted target out)
  if((TAVLO_TEST_PROGRAMS AND NOT target IN_LIST TAVLO_TEST_PROGRAMS) OR target IN_LIST TAVLO_TEST_PROGRAMS_SKIP)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Test programs in batches (CI): each folder's test files make one program,
# <folder>_tests, compiled in batches of TAVLO_TEST_UNITY_BATCH files per
# compiler run (a unity build). A test file's compile time is mostly the
# templates of GoogleTest, the standard library and the project's headers
# that every file instantiates again; a batch does that once, in about a
# third of the time. The tests are the same and ctest names them the same
# (Suite.Test), one process per test; only the program that holds them
# differs. A developer's build makes one program per file by default
# (<folder>_<File>, e.g. sync_UploadServiceTest). In a batch, every file's
# file-local names share one scope: a file whose names clash with another's
# is named in TAVLO_TEST_UNITY_ALONE (set before tavlo_tests) and compiled on
# its own, in the same program.
option(TAVLO_TEST_UNITY "One test program per folder, compiled in batches of files" OFF)
set(TAVLO_TEST_UNITY_BATCH 8 CACHE STRING "Test files per compiler run with TAVLO_TEST_UNITY")

# tavlo_test_program(<folder>_<File> <var>): the target that holds that test
# file's tests (the file's own program, or its folder's with
# TAVLO_TEST_UNITY), or "" when it is not built (TAVLO_TEST_PROGRAMS).
function(tavlo_test_program name out)
  get_property(_target GLOBAL PROPERTY TAVLO_TEST_PROGRAM_${name})
  set(${out} "${_target}" PARENT_SCOPE)
endfunction()

# One test program per *Test.cpp file in the calling folder, each linked with
# the given libraries, GoogleTest's main and the test support library.
# Tests always run with TAVLO_HOME set to a fresh folder by the support code.
# The target tavlo_test_programs builds every test program defined.
function(tavlo_tests prefix)
  _tavlo_test_programs(${prefix} OFF ${ARGN})
endfunction()

# The test programs of tavlo_tests and tavlo_qt_tests; `qt` adds moc, the Qt
# test support (whose main makes the QApplication) and the offscreen platform.
function(_tavlo_test_programs prefix qt)
  set(_support tavlo_testsupport)
  set(_properties TIMEOUT 300)
  if(qt)
    set(_support tavlo_testsupport_qt)
    list(APPEND _properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT TARGET tavlo_test_programs)
    add_custom_target(tavlo_test_programs)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  set(_files "")
  set(_names "")
  foreach(_file ${_tests})
    get_filename_component(_name ${_file} NAME_WE)
    tavlo_test_wanted(${prefix}_${_name} _wanted)
    if(_wanted)
      list(APPEND _files ${_file})
      list(APPEND _names ${prefix}_${_name})
    endif()
  endforeach()
  if(NOT _files)
    return()
  endif()
  if(TAVLO_TEST_UNITY)
    set(_programs ${prefix}_tests)
    add_executable(${prefix}_tests ${_files})
    set_target_properties(${prefix}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVLO_TEST_UNITY_BATCH})
    foreach(_alone ${TAVLO_TEST_UNITY_ALONE})
      set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    foreach(_name ${_names})
      set_property(GLOBAL PROPERTY TAVLO_TEST_PROGRAM_${_name} ${prefix}_tests)
    endforeach()
  else()
    set(_programs ${_names})
    foreach(_file ${_files})
      get_filename_component(_name ${_file} NAME_WE)
      add_executable(${prefix}_${_name} ${_file})
      set_property(GLOBAL PROPERTY TAVLO_TEST_PROGRAM_${prefix}_${_name} ${prefix}_${_name})
    endforeach()
  endif()
  foreach(_target ${_programs})
    if(qt)
      set_target_properties(${_target} PROPERTIES AUTOMOC ON)
    endif()
    target_link_libraries(${_target} PRIVATE ${ARGN} ${_support} GTest::gtest)
    tavlo_warnings(${_target})
    if(TAVLO_TEST_UNITY)
      # A fixture in an anonymous namespace is a test file's own; in a batch
      # its file is an included one, for which GCC takes it for a header's
      # type that other files would see differently. Not so here.
      target_compile_options(${_target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    add_dependencies(tavlo_test_programs ${_target})
    # The random race test's seeds are not discovered: tests/sync registers
    # each CI seed as a case of its own, with a cost that starts it first.
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-Seeds/RandomRaceTest.*" PROPERTIES ${_properties})
  endforeach()
endfunction()

# A library of the window layers: like tavlo_library, with Qt's moc run over
# its headers and Qt Widgets linked.
function(tavlo_qt_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "SUBDIRS")
  tavlo_library(${name} SUBDIRS ${_arg_SUBDIRS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  set(_patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_sub ${_arg_SUBDIRS})
    list(APPEND _patterns ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.h)
  endforeach()
  file(GLOB _hdrs CONFIGURE_DEPENDS ${_patterns})
  target_sources(${name} PRIVATE ${_hdrs})
  # The moc step only re-runs when a header it already knows changes, so a
  # header added to the folder would be missed by an incremental build. When
  # the folder's header list changes, drop the step's time stamp to make it
  # run again.
  set(_list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_headers.txt)
  set(_old_list "")
  if(EXISTS ${_list_file})
    file(READ ${_list_file} _old_list)
  endif()
  if(NOT _old_list STREQUAL "${_hdrs}")
    file(WRITE ${_list_file} "${_hdrs}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
  endif()
  target_link_libraries(${name} PUBLIC Qt6::Widgets)
endfunction()

# Tests of the window layers: like tavlo_tests, but each program's main makes
# a QApplication on Qt's offscreen platform, so no display is needed.
function(tavlo_qt_tests prefix)
  _tavlo_test_programs(${prefix} ON ${ARGN})
endfunction()

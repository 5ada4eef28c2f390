# Helpers shared by the folders' CMake files.

# sondrel_layer(NAME SOURCES... [DEPENDS targets...]): one folder's static
# library, position independent so that the engine core can take it whole.
function(sondrel_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# sondrel_test_pch(): for a single run (SONDREL_QUICK_TESTS) GoogleTest's
# header and the standard headers it brings are precompiled once for the
# whole tree and every test program reuses them: a second or two of each
# program's compile. The test programs build position independent like the
# holder (as the Qt ones must anyway) and all define _REENTRANT, which
# PulseAudio's flags bring to the player's tests and which glibc no longer
# reads, or GCC would pass the header by.
function(sondrel_test_pch)
  if(NOT SONDREL_QUICK_TESTS)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/sondrel_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds the test programs' precompiled header.\n")
  endif()
  add_library(sondrel_test_pch OBJECT ${source})
  target_link_libraries(sondrel_test_pch PRIVATE GTest::gtest)
  target_compile_options(sondrel_test_pch PRIVATE -fPIC)
  target_compile_definitions(sondrel_test_pch PRIVATE _REENTRANT)
  target_precompile_headers(sondrel_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

# sondrel_test(NAME SOURCES... DEPENDS targets... [LABELS labels...]): a
# GoogleTest program registered with CTest, one CTest entry per test case.
# The label "threads" marks programs that start threads: the ThreadSanitizer
# tree runs those. The label "x11" marks programs that need a real X server:
# scripts/test runs them under xvfb-run.
function(sondrel_test name)
  if(NOT SONDREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A test program's sources compile as one: GoogleTest's and Qt's headers are
  # read once per program, not once per file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${SONDREL_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 0)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  # For a single run (scripts/test) the tests' own code compiles at -O1, a
  # third less compile time than -O2; the code under test keeps the tree's
  # optimisation. The sanitizer trees are at -O1 throughout already.
  if(SONDREL_QUICK_TESTS AND NOT SONDREL_SANITIZE AND NOT SONDREL_TSAN)
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(TARGET sondrel_test_pch)
    target_compile_options(${name} PRIVATE -fPIC)
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    target_precompile_headers(${name} REUSE_FROM sondrel_test_pch)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${SONDREL_MODULE_DIR}")
  # The source tree is compiled in; the bundle comes through the environment
  # so that a test run can point at an installed one.
  target_compile_definitions(${name} PRIVATE SONDREL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(properties ENVIRONMENT "SONDREL_BUNDLE_DIR=${SONDREL_BUNDLE_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # A program that needs an X server can run under a private one of its own,
  # so that such programs run side by side with the rest.
  if("x11" IN_LIST ARG_LABELS AND SONDREL_X11_TEST_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${SONDREL_X11_TEST_LAUNCHER}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY SONDREL_THREAD_TESTS ${name})
  endif()
  # Listing a program's tests may start an X server first (or run under a
  # sanitizer on a busy machine): more than the default five seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# sondrel_program(NAME SOURCES... DEPENDS targets...): a program of the bundle,
# in bundle/bin, finding the engine core through its rpath.
function(sondrel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${SONDREL_BUNDLE_DIR}/bin
    BUILD_RPATH "${SONDREL_PROGRAM_RPATH}"
    INSTALL_RPATH "${SONDREL_PROGRAM_RPATH}")
  install(TARGETS ${name} RUNTIME DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY SONDREL_BUNDLE_TARGETS ${name})
endfunction()

# sondrel_plugin(NAME SOURCES...): a component library zfx_NAME.so in the
# module folder, built against sdk/ alone, exporting only its two entry points.
function(sondrel_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE sondrel_sdk)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${SONDREL_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # GCC's unique symbols would keep a library mapped after it is unloaded.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${SONDREL_MODULE_SUBDIR})
  set_property(GLOBAL APPEND PROPERTY SONDREL_BUNDLE_TARGETS ${name})
endfunction()

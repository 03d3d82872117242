# Helpers that give every target of the project the same warnings, include path and test setup.

set(KORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

# Test code is compiled without optimisation, which halves its compile time (the layers it tests keep
# the build's flags). The sanitized builds keep their -O1 for it: under ThreadSanitizer the window
# tests run a fifth slower at -O0, more than the compile saves.
if(KORVANE_SANITIZE STREQUAL "")
  set(KORVANE_TEST_OPTIMISATION -O0)
else()
  set(KORVANE_TEST_OPTIMISATION "")
endif()

# korvane_library(name SOURCES ... [PUBLIC libs...] [PRIVATE libs...])
# A static library whose headers are included as "folder/Header.h" from src/.
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
endfunction()

# korvane_executable(name SOURCES ... [LIBS libs...])
function(korvane_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
endfunction()

# The Qt libraries and the window tests share a precompiled header of the Qt headers
# (cmake/QtPrecompiled.h): the libraries that of korvane_qt_pch_library, the window tests that of
# korvane_qt_pch_test (src/ui). GCC takes a precompiled header only under the flags it was made with,
# and only where every macro defined then is defined too; libraries are compiled position-independent
# (-fPIC), the tests as position-independent executables (-fPIE) with KORVANE_TEST_OPTIMISATION, hence
# two.
# The programs are one file each, for which making a header would cost more than it saves.
# korvane_qt_pch(target [TEST])
function(korvane_qt_pch target)
  if("TEST" IN_LIST ARGN)
    target_precompile_headers(${target} REUSE_FROM korvane_qt_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM korvane_qt_pch_library)
  endif()
endfunction()

# The targets of the test command: every test program and the programs (not the benchmarks).
function(korvane_check_target target)
  set_property(GLOBAL APPEND PROPERTY KORVANE_CHECK_TARGETS ${target})
endfunction()

# korvane_test(name SOURCES ... [LIBS libs...] [NO_MAIN] [OPTIMIZED])
# A GoogleTest program that links only the layers it names, sees tests/ for the shared test helpers
# and the bundled data through KORVANE_DATA_DIR, and whose cases CTest lists as name.Suite.Case.
# The test code is compiled as KORVANE_TEST_OPTIMISATION says; OPTIMIZED keeps the build's flags for
# tests that compute much themselves, such as the engine's reference walker.
function(korvane_test name)
  cmake_parse_arguments(ARG "NO_MAIN;OPTIMIZED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TsanLibrarySuppressions.cpp)
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KORVANE_DATA_DIR="${KORVANE_DATA_DIR}")
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
  if(NOT ARG_OPTIMIZED)
    target_compile_options(${name} PRIVATE ${KORVANE_TEST_OPTIMISATION})
  endif()
  korvane_check_target(${name})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
endfunction()

# korvane_bench(name SOURCES ... [LIBS libs...])
function(korvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KORVANE_DATA_DIR="${KORVANE_DATA_DIR}")
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
endfunction()

# korvane_qt_test(name SOURCES ... LIBS ...)
# A Qt Test program beside the windows it tests, run by CTest on the offscreen platform and listed as
# <folder>_tests.<name> after the folder it lives in (ui_tests.GridTest, app_tests.MainformTest).
function(korvane_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TsanLibrarySuppressions.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KORVANE_DATA_DIR="${KORVANE_DATA_DIR}")
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS} ${KORVANE_TEST_OPTIMISATION})
  korvane_qt_pch(${name} TEST)
  korvane_check_target(${name})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_test(NAME ${folder}_tests.${name} COMMAND ${name})
  # A temporary folder of its own, so that the export folders one window test counts are not those
  # that another test running beside it makes.
  set(tmp ${CMAKE_CURRENT_BINARY_DIR}/${name}-tmp)
  file(MAKE_DIRECTORY ${tmp})
  # A window test runs all its cases in one process and is among the longest entries: started first, it
  # runs beside the many short ones instead of after them (a fresh build has no timings to go by).
  set_tests_properties(${folder}_tests.${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TMPDIR=${tmp}" TIMEOUT 600 COST 100)
endfunction()

# Helpers that give every target of the project the same warnings, include path and test setup.

set(KORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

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

# korvane_test(name SOURCES ... [LIBS libs...] [NO_MAIN])
# A GoogleTest program that links only the layers it names, sees tests/ for the shared test helpers
# and the bundled data through KORVANE_DATA_DIR, and whose cases CTest lists as name.Suite.Case.
function(korvane_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KORVANE_DATA_DIR="${KORVANE_DATA_DIR}")
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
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
# A Qt Test program beside the area it tests, run by CTest on the offscreen platform as
# <folder>_tests.<name> (tests/forecast/TfTrainTest.cpp: forecast_tests.TfTrainTest).
function(korvane_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KORVANE_DATA_DIR="${KORVANE_DATA_DIR}")
  target_compile_options(${name} PRIVATE ${KORVANE_WARNINGS})
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_test(NAME ${area}_tests.${name} COMMAND ${name})
  set_tests_properties(${area}_tests.${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()

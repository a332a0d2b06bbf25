# Helpers shared by every component folder.

include(DebianPackages)

set(BEAMORA_WARNINGS -Wall -Wextra)
if(BEAMORA_WERROR)
  # g++ 12 reports libstdc++'s own inlined string copies at -O2 as out of bounds (false
  # positives in code that only builds strings); they stay warnings.
  list(APPEND BEAMORA_WARNINGS -Werror -Wno-error=array-bounds -Wno-error=stringop-overflow)
endif()

if(BEAMORA_SANITIZE)
  add_compile_options(-fsanitize=${BEAMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BEAMORA_SANITIZE})
endif()

if(BEAMORA_FUZZ)
  # Every library the fuzz targets link is instrumented for coverage; only the targets get main().
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# beamora_warnings(target): our own code builds with warnings on (errors in CI).
function(beamora_warnings target)
  target_compile_options(${target} PRIVATE ${BEAMORA_WARNINGS})
endfunction()

# The test frameworks' headers cost every test file more than its own code does; a build without
# a compiler cache (CI, a first build) compiles them once, into a precompiled header all test
# programs share. With ccache (CMAKE_CXX_COMPILER_LAUNCHER) they stay plain includes, which
# ccache can keep.
if(CMAKE_CXX_COMPILER_LAUNCHER OR BEAMORA_FUZZ)
  set(beamora_pch_default OFF)
else()
  set(beamora_pch_default ON)
endif()
option(BEAMORA_TEST_PCH "One precompiled header of GoogleTest and GoogleMock for the tests"
       ${beamora_pch_default})

# The target whose precompiled header every test program reuses (made by the first test program).
function(beamora_test_pch target)
  if(NOT BEAMORA_TEST_PCH)
    return()
  endif()
  if(NOT TARGET beamora_gtest_pch)
    set(source ${CMAKE_BINARY_DIR}/beamora_gtest_pch.cpp)
    # An executable, so the header is compiled with the test programs' own flags (-fPIE).
    file(CONFIGURE OUTPUT ${source}
         CONTENT "// The owner of the tests' precompiled header.\nint main() { return 0; }\n")
    add_executable(beamora_gtest_pch ${source})
    target_link_libraries(beamora_gtest_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    beamora_warnings(beamora_gtest_pch)
    target_precompile_headers(beamora_gtest_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
    target_compile_definitions(beamora_gtest_pch PRIVATE _REENTRANT)
  endif()
  target_precompile_headers(${target} REUSE_FROM beamora_gtest_pch)
  # A header is used only where the macros agree: the programs whose libraries compile threaded
  # (GLib's -pthread, libpulse's -D_REENTRANT) define _REENTRANT, so the header and every test
  # program define it (glibc gives it no meaning of its own), and one header fits them all.
  target_compile_definitions(${target} PRIVATE _REENTRANT)
endfunction()

# The private HOME and XDG_RUNTIME_DIR of the tests (the "testenv" fixture in tools/testsupport).
set(BEAMORA_TEST_ENV_DIR ${CMAKE_BINARY_DIR}/test-env)

# beamora_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# A GoogleTest program in build/tests whose cases CTest runs one by one (parallel with -j).
# Label "x11" cases get a running Xvfb display; "netns" and others only set the label. Every case
# runs with the private HOME and XDG_RUNTIME_DIR of the "testenv" fixture.
function(beamora_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;LOCKS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} beamora_testsupport GTest::gmock GTest::gtest_main)
  beamora_warnings(${T_NAME})
  beamora_test_pch(${T_NAME})
  set(fixtures ${T_FIXTURES} testenv)
  set(env "BEAMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};BEAMORA_BINARY_DIR=${CMAKE_BINARY_DIR}")
  set(env "${env};HOME=${BEAMORA_TEST_ENV_DIR}/home;XDG_RUNTIME_DIR=${BEAMORA_TEST_ENV_DIR}/runtime")
  # Some libraries find the cache folder through the password database instead of HOME (Mesa's
  # shader cache of the Wayland tests' desktops): named, it stays in the private home too.
  set(env "${env};XDG_CACHE_HOME=${BEAMORA_TEST_ENV_DIR}/home/.cache")
  # Never the Wayland desktop the tests were started from: capture and input would reach it.
  # The Wayland tests start desktops of their own.
  set(env "${env};WAYLAND_DISPLAY=")
  if("x11" IN_LIST T_LABELS)
    list(APPEND fixtures xvfb)
    set(env "${env};BEAMORA_XVFB_DISPLAY_FILE=${CMAKE_BINARY_DIR}/xvfb.display")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${T_NAME}."
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties (several labels, several variables), so
  # they are set by a file CTest reads after the discovered tests exist.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${props_file}
    "if(DEFINED ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES\n"
    "    LABELS \"${T_LABELS}\" ENVIRONMENT \"${env}\" FIXTURES_REQUIRED \"${fixtures}\"\n"
    "    RESOURCE_LOCK \"${T_LOCKS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# beamora_test_folder(NAME prefix DIR folder [LIBS ...] [LABELS ...] [DEPENDS ...] [INCLUDES ...]
#                     [TIMEOUT s] [LOCKS ...])
# The test files of one folder, built as one program per kind so that each CTest label names
# exactly one kind of test (the README says what each label means):
#   *_test.cpp        -> <prefix>_tests        label unit
#   *_e2e_test.cpp    -> <prefix>_e2e_tests    label e2e
#   *_x11_test.cpp    -> <prefix>_x11_tests    label x11 (with the Xvfb fixture)
#   *_netns_test.cpp  -> <prefix>_netns_tests  label netns
#   *_wayland_test.cpp -> <prefix>_wayland_tests label wayland (each case starts its own
#                         headless mutter desktop; skipped when mutter is not installed)
# LABELS are added to every program of the folder (e.g. slow); DEPENDS are targets built before
# the programs (programs or libraries the tests start or load); INCLUDES are extra include
# folders; LOCKS name what the folder's tests hold alone on this machine (e.g. a fixed port), so
# CTest never runs two of them at once. Kinds without files make no program.
function(beamora_test_folder)
  cmake_parse_arguments(F "" "NAME;DIR;TIMEOUT" "LIBS;LABELS;DEPENDS;INCLUDES;LOCKS" ${ARGN})
  get_filename_component(dir ${F_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(timeout)
  if(F_TIMEOUT)
    set(timeout TIMEOUT ${F_TIMEOUT})
  endif()
  foreach(kind unit e2e x11 netns wayland)
    set(files ${all})
    if(kind STREQUAL "unit")
      list(FILTER files EXCLUDE REGEX "_(e2e|x11|netns|wayland)_test\\.cpp$")
      set(program ${F_NAME}_tests)
    else()
      list(FILTER files INCLUDE REGEX "_${kind}_test\\.cpp$")
      set(program ${F_NAME}_${kind}_tests)
    endif()
    if(NOT files)
      continue()
    endif()
    beamora_gtest(NAME ${program} SOURCES ${files} LIBS ${F_LIBS} LABELS ${kind} ${F_LABELS}
                  LOCKS ${F_LOCKS} ${timeout})
    target_include_directories(${program} PRIVATE ${dir} ${F_INCLUDES})
    if(F_DEPENDS)
      add_dependencies(${program} ${F_DEPENDS})
    endif()
  endforeach()
endfunction()

# beamora_fuzzer(NAME name SOURCES ... LIBS ... [SEEDS_FROM program]): a libFuzzer target, built
# with BEAMORA_FUZZ=ON. SEEDS_FROM names a program of the build that writes seed inputs into the
# folder it is given: fuzz/seeds/<name>, made afresh whenever the program changes, which
# scripts/fuzz hands to the target beside its corpus.
function(beamora_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS_FROM" "SOURCES;LIBS" ${ARGN})
  if(NOT BEAMORA_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(F_SEEDS_FROM)
    set(seeds ${CMAKE_BINARY_DIR}/fuzz/seeds/${F_NAME})
    add_custom_command(OUTPUT ${seeds}.stamp
                       COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
                       COMMAND ${F_SEEDS_FROM} ${seeds}
                       COMMAND ${CMAKE_COMMAND} -E touch ${seeds}.stamp
                       DEPENDS ${F_SEEDS_FROM}
                       COMMENT "Seed inputs of ${F_NAME}"
                       VERBATIM)
    add_custom_target(${F_NAME}_seeds DEPENDS ${seeds}.stamp)
    add_dependencies(${F_NAME} ${F_NAME}_seeds)
  endif()
endfunction()

# beamora_exports(target mapfile): a shared library that exports exactly what its linker
# version script lists (a deliverable's contract), nothing of our layers or of the C++ library.
function(beamora_exports target mapfile)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        LINK_DEPENDS ${mapfile})
  target_link_options(${target} PRIVATE -Wl,--version-script=${mapfile})
endfunction()

# -DQF_SANITIZE=ON builds everything in this tree with AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer: JUCE's layer libraries, our libraries, the app, the plug-in, the
# tests and the benchmarks. Meant for a build folder of its own (tools/run-sanitized-tests.sh
# uses build-sanitize); the plug-in bundles and archives built there carry the sanitizers too.
#
# Every test runs through tools/sanitized-test.sh, which sets the sanitizers' options and
# suppressions and fails the test when any process it started wrote a report, a forked child or
# a plug-in host included.
option(QF_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer; tests fail on any report" OFF)

if(NOT QF_SANITIZE)
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "QF_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
endif()

# UBSan stays recoverable in the code so that its suppressions work (a check compiled without
# recovery dies even when suppressed); halt_on_error in tools/sanitized-test.sh stops at the
# first report all the same. float-cast-overflow is undefined behaviour that -fsanitize=undefined
# leaves out; the DSP and parameter code convert floats.
set(QF_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow)
# -O1 after the build type's own level: sanitized JUCE at -O3 takes twice as long to compile
# (juce_gui_basics alone, several minutes). JUCE puts its -O3 for the Release type after these
# on the line, so this build is RelWithDebInfo unless a type is asked for (BuildSettings, included
# next, would make it Release).
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
add_compile_options(${QF_SANITIZER_FLAGS}
    -fno-omit-frame-pointer   # whole stacks in reports, cheaply
    -O1
    -g1)                      # file and line in reports, without full debug information
add_link_options(${QF_SANITIZER_FLAGS})

# An executable that is not sanitized (lv2ls, jalv) can load the sanitized plug-in only with the
# ASan runtime loaded before everything else; the launcher passes this on to such tests.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE QF_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(QF_ASAN_RUNTIME "${QF_ASAN_RUNTIME}" REALPATH)
if(NOT EXISTS "${QF_ASAN_RUNTIME}")
    message(FATAL_ERROR "QF_SANITIZE: the compiler does not know where its ASan runtime is")
endif()

# Every executable target built from here on runs under the launcher when CMake's test commands
# start it (add_test, gtest_discover_tests and its test listing alike). Custom commands are not
# affected: they use the emulator only when cross-compiling. Tests that start a script say so
# with ${QF_TEST_LAUNCHER}.
set(QF_TEST_LAUNCHER "${PROJECT_SOURCE_DIR}/tools/sanitized-test.sh" --runtime "${QF_ASAN_RUNTIME}" --)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QF_TEST_LAUNCHER})

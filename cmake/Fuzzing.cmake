# libFuzzer targets (fuzz/), built instead of the product when QF_FUZZ is ON, in a build folder
# of their own configured with clang:
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQF_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build-fuzz          # the fuzz targets and what they link, nothing else
#
# tools/run-fuzzers.sh does both and runs them. Everything in that folder, JUCE's layers too, is
# compiled with coverage for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, so a
# fault in any code a target reaches stops the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QF_FUZZ needs clang and clang++ (libFuzzer comes with them): configure a "
                        "build folder of its own with CC=clang CXX=clang++")
endif()

# The values used are those at the end of the root directory, so JUCE's layers get them too.
set(qf_fuzz_sanitizers "address,undefined")
foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_FLAGS
        " -fsanitize=fuzzer-no-link,${qf_fuzz_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -g")
endforeach()
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=${qf_fuzz_sanitizers}")

# installer_core's format table names the embedded archives; no fuzz target installs them, so
# empty stand-ins replace the payload and the plug-in is never built here.
add_library(qf_payload STATIC "${PROJECT_SOURCE_DIR}/fuzz/support/BinaryData.cpp")
target_include_directories(qf_payload PUBLIC "${PROJECT_SOURCE_DIR}/fuzz/support")

# The libraries the targets link come from their own folders; only what a target needs is built.
add_subdirectory(plugin EXCLUDE_FROM_ALL)   # corvane_state, corvane_dsp, the CLAP entry's ABI
add_subdirectory(src EXCLUDE_FROM_ALL)      # installer_core
add_subdirectory(fuzz)

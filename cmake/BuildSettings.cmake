set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The plug-in payload must be an optimised build; so is everything else by default.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Warnings for code we write; JUCE's own sources are compiled without them.
add_library(qf_warnings INTERFACE)
target_compile_options(qf_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wsign-compare -Wsign-conversion
    -Wunreachable-code -Wcast-align -Wswitch-enum -Wredundant-decls
    -Wno-ignored-qualifiers -Wno-implicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual -Wreorder -Wzero-as-null-pointer-constant>)

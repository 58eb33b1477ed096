set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The plug-in payload must be an optimised build; so is everything else by default.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Warnings for code we write; JUCE's own sources are compiled without them. CI makes them errors
# (QF_WARNINGS_AS_ERRORS=1 in its environment when a build folder is first configured), so our
# code stays free of them; at a desk they stay warnings, as another compiler may know new ones.
if(DEFINED ENV{QF_WARNINGS_AS_ERRORS} AND "$ENV{QF_WARNINGS_AS_ERRORS}")
    set(qf_warnings_as_errors_default ON)
else()
    set(qf_warnings_as_errors_default OFF)
endif()
option(QF_WARNINGS_AS_ERRORS "Fail the build on a warning in our own code" ${qf_warnings_as_errors_default})

add_library(qf_warnings INTERFACE)
target_compile_options(qf_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wsign-compare -Wsign-conversion
    -Wunreachable-code -Wcast-align -Wswitch-enum -Wredundant-decls
    -Wno-ignored-qualifiers -Wno-implicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual -Wreorder -Wzero-as-null-pointer-constant>
    $<$<BOOL:${QF_WARNINGS_AS_ERRORS}>:-Werror>)

# JUCE 7 from Debian (juce-modules-source, juce-tools), compiled once per build tree into three
# static libraries by layer. A target links the lowest layer that has what it uses, so a window
# or plug-in-hosting include in code below that layer fails to build.
#
#   juce_core_layer     juce_core                                      installer_core, its tests
#   juce_gui_layer      + juce_events, juce_data_structures,          installer_ui, the app,
#                         juce_graphics, juce_gui_basics, juce_gui_extra   GUI tests and benches
#   juce_hosting_layer  + juce_audio_basics, juce_audio_processors     the tests that host the
#                         (VST3 and LV2 hosting)                         plug-in
#
# The plug-in is not built on these: it compiles its own modules as a plug-in client.
find_package(JUCE CONFIG REQUIRED)

# qf_add_juce_layer(<target> [ON <layer below>] MODULES <module>... [DEFINITIONS <macro>...])
#
# JUCE's module targets are INTERFACE libraries that carry their .cpp files and link the modules
# they depend on, so linking two of them from two libraries compiles the shared ones twice. A
# layer therefore takes each module's sources and usage requirements itself and never links a
# module target; a module's dependencies must be in this layer or below it.
#
# Debian keeps every module in one folder, so a user of a layer finds the headers through a
# folder of its own that links only that layer's modules; the layer compiles from the real one.
function(qf_add_juce_layer target)
    cmake_parse_arguments(ARG "" "ON" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${target} STATIC)

    set(headers "${CMAKE_BINARY_DIR}/juce_layers/${target}")
    file(MAKE_DIRECTORY "${headers}")
    file(GLOB stale LIST_DIRECTORIES true "${headers}/*")
    if(stale)
        file(REMOVE ${stale})   # links only: their targets stay
    endif()

    set(available ${ARG_MODULES})
    if(ARG_ON)
        target_link_libraries(${target} PUBLIC ${ARG_ON})
        get_target_property(below ${ARG_ON} QF_JUCE_MODULES)
        list(APPEND available ${below})
    endif()

    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources ${module} INTERFACE_JUCE_MODULE_SOURCES)
        target_sources(${target} PRIVATE ${sources})

        get_target_property(modules_dir ${module} INTERFACE_JUCE_MODULE_PATH)
        file(CREATE_LINK "${modules_dir}/${module}" "${headers}/${module}" SYMBOLIC)
        get_target_property(include_dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)
        set_property(TARGET ${target} APPEND PROPERTY INCLUDE_DIRECTORIES "${include_dirs}")
        list(REMOVE_ITEM include_dirs "${modules_dir}")
        set_property(TARGET ${target} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${headers}" ${include_dirs})

        foreach(property COMPILE_DEFINITIONS COMPILE_FEATURES COMPILE_OPTIONS LINK_DIRECTORIES)
            get_target_property(values ${module} INTERFACE_${property})
            if(values)
                set_property(TARGET ${target} APPEND PROPERTY ${property} "${values}")
                set_property(TARGET ${target} APPEND PROPERTY INTERFACE_${property} "${values}")
            endif()
        endforeach()

        get_target_property(libraries ${module} INTERFACE_LINK_LIBRARIES)
        foreach(library IN LISTS libraries)
            string(REGEX REPLACE "^juce::" "" dependency "${library}")
            set(is_module FALSE)
            if(TARGET ${dependency})
                get_target_property(is_module ${dependency} INTERFACE_JUCE_MODULE_PATH)
            endif()
            if(NOT is_module)
                target_link_libraries(${target} PUBLIC ${library})
            elseif(NOT dependency IN_LIST available)
                message(FATAL_ERROR "${module} needs ${dependency}, which neither ${target} nor a layer below it compiles")
            endif()
        endforeach()
    endforeach()

    if(ARG_DEFINITIONS)
        target_compile_definitions(${target} PUBLIC ${ARG_DEFINITIONS})
    endif()
    set_target_properties(${target} PROPERTIES
        QF_JUCE_MODULES "${available}"
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# A module's code reads the JUCE_MODULE_AVAILABLE_* macros of the modules beside it; on Linux no
# module here reads one from a layer above its own, so every layer and every user of it compiles
# the same code. The settings below are seen alike by every layer and every user.
qf_add_juce_layer(juce_core_layer
    MODULES juce_core
    DEFINITIONS
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0   # GPLv3 project: no splash
        DONT_SET_USING_JUCE_NAMESPACE=1)
target_link_libraries(juce_core_layer PUBLIC juce::juce_recommended_config_flags)

qf_add_juce_layer(juce_gui_layer ON juce_core_layer
    MODULES juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)
target_link_libraries(juce_gui_layer PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)   # Debian's system libpng and libjpeg

qf_add_juce_layer(juce_hosting_layer ON juce_gui_layer
    MODULES juce_audio_basics juce_audio_processors
    DEFINITIONS
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1)

# Stages the finished plug-in products, stripped, in OUT_DIR, and nothing else:
#   <PRODUCT>.vst3/Contents/x86_64-linux/<PRODUCT>.so
#   <PRODUCT>.vst3/Contents/Resources/moduleinfo.json
#   <PRODUCT>.lv2/lib<PRODUCT>.so, manifest.ttl, dsp.ttl, ui.ttl
#   <PRODUCT>.clap
# then touches STAMP. Run with cmake -P; see plugin/CMakeLists.txt for the variables.

foreach(var PRODUCT VERSION VST3_SO LV2_SO CLAP_SO STRIP MODULEINFO OUT_DIR STAMP SOURCE_DATE_EPOCH)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "StageBundles.cmake: ${var} is not set")
    endif()
endforeach()

set(vst3_dir "${OUT_DIR}/${PRODUCT}.vst3")
set(lv2_dir "${OUT_DIR}/${PRODUCT}.lv2")
set(clap_file "${OUT_DIR}/${PRODUCT}.clap")

# Start from an empty tree so nothing stale survives a rename or a removed file.
file(REMOVE_RECURSE "${vst3_dir}" "${lv2_dir}" "${clap_file}")
file(MAKE_DIRECTORY "${vst3_dir}/Contents/x86_64-linux" "${vst3_dir}/Contents/Resources" "${lv2_dir}")

function(strip_into source destination)
    execute_process(
        COMMAND "${STRIP}" --strip-unneeded -o "${destination}" "${source}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "strip failed for ${source}")
    endif()
endfunction()

strip_into("${VST3_SO}" "${vst3_dir}/Contents/x86_64-linux/${PRODUCT}.so")
strip_into("${LV2_SO}" "${lv2_dir}/lib${PRODUCT}.so")
strip_into("${CLAP_SO}" "${clap_file}")

get_filename_component(lv2_build_dir "${LV2_SO}" DIRECTORY)
foreach(ttl manifest.ttl dsp.ttl ui.ttl)
    if(NOT EXISTS "${lv2_build_dir}/${ttl}")
        message(FATAL_ERROR "the LV2 build did not produce ${ttl}")
    endif()
    file(COPY_FILE "${lv2_build_dir}/${ttl}" "${lv2_dir}/${ttl}")
endforeach()

# The module information describes what the shipped (stripped) module's factory reports.
execute_process(
    COMMAND "${MODULEINFO}"
        "${vst3_dir}/Contents/x86_64-linux/${PRODUCT}.so"
        "${vst3_dir}/Contents/Resources/moduleinfo.json"
        "${PRODUCT}" "${VERSION}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "writing moduleinfo.json failed")
endif()

# Fixed permissions and times, so archives made from this tree are the same on every build.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${vst3_dir}/*" "${lv2_dir}/*")
list(APPEND staged "${vst3_dir}" "${lv2_dir}" "${clap_file}")
foreach(path IN LISTS staged)
    if(IS_DIRECTORY "${path}" OR path MATCHES "\\.(so|clap)$")
        file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
        file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    execute_process(COMMAND touch -h -d "@${SOURCE_DATE_EPOCH}" "${path}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cannot set the time of ${path}")
    endif()
endforeach()

file(TOUCH "${STAMP}")

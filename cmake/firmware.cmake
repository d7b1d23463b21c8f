# Flags and helpers of the firmware world (cross-compiled for the module).

set(HC32_CPU_FLAGS -mcpu=cortex-m0plus -mthumb)
add_compile_options(
    ${HC32_CPU_FLAGS} -Os -g
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>
)
# Builds do not depend on where they happen: paths in the debug information
# and in __FILE__ become relative to the source and the build folder. The
# build folder comes last, as the last matching map wins and it may lie inside
# the source tree; -fdebug-prefix-map is the one GCC hands on to the assembler.
foreach(prefix ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    add_compile_options(-ffile-prefix-map=${prefix}=. -fdebug-prefix-map=${prefix}=.)
endforeach()
set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_EXECUTABLE_SUFFIX ".elf")

# The package version goes into every ELF the firmware build makes, as a
# section without SHF_ALLOC: `readelf -p .hc32l110_radio.version` shows it,
# and the loaded bytes (.bin, .hex, what a host flashes) stay as they are.
set(HC32_VERSION_SECTION .${PROJECT_NAME}.version)
set(HC32_VERSION_FILE ${CMAKE_BINARY_DIR}/package_version.txt)
file(CONFIGURE OUTPUT ${HC32_VERSION_FILE} CONTENT "${PROJECT_NAME} ${PROJECT_VERSION}")
set(HC32_RECORD_VERSION ${CMAKE_OBJCOPY}
    --remove-section ${HC32_VERSION_SECTION}
    --add-section ${HC32_VERSION_SECTION}=${HC32_VERSION_FILE}
    --set-section-flags ${HC32_VERSION_SECTION}=readonly)

# hc32_record_version(<target>): records the version in the target's ELF
# after each link, and relinks when the version changes.
function(hc32_record_version target)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${HC32_VERSION_FILE})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${HC32_RECORD_VERSION} $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()

# hc32_firmware_image(<name> [OUTPUT_DIR dir] LINKER_SCRIPT file LIBRARIES libs... SOURCES srcs...)
# Builds <dir>/<name>.elf with <name>.hex, <name>.bin and <name>.map beside it.
function(hc32_firmware_image name)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR;LINKER_SCRIPT" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_OUTPUT_DIR)
        set(ARG_OUTPUT_DIR ${CMAKE_BINARY_DIR})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
        LINK_DEPENDS ${ARG_LINKER_SCRIPT})
    target_link_options(${name} PRIVATE
        ${HC32_CPU_FLAGS} -nostartfiles --specs=nano.specs --specs=nosys.specs
        -Wl,--gc-sections -Wl,--fatal-warnings -Wl,--no-warn-rwx-segments
        -T ${ARG_LINKER_SCRIPT}
        -Wl,-Map=${ARG_OUTPUT_DIR}/${name}.map)
    hc32_record_version(${name})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> ${ARG_OUTPUT_DIR}/${name}.hex
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${ARG_OUTPUT_DIR}/${name}.bin
        VERBATIM)
endfunction()

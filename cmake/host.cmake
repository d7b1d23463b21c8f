# Flags and dependencies of the host world (the emulator, tests, benchmark).

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra -Werror)

set(HC32_FW_DIR "${CMAKE_BINARY_DIR}/../fw" CACHE PATH "Directory holding the firmware images")
get_filename_component(HC32_FW_DIR "${HC32_FW_DIR}" ABSOLUTE)

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(CAPSTONE REQUIRED IMPORTED_TARGET capstone)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_program(SIGROK_CLI sigrok-cli REQUIRED)
find_program(ARM_OBJDUMP arm-none-eabi-objdump REQUIRED)
find_program(ARM_READELF arm-none-eabi-readelf REQUIRED)

enable_testing()
include(GoogleTest)

# hc32_host_test(<name> SOURCES srcs... [LIBRARIES libs...])
# A GoogleTest executable registered with CTest; it sees HC32_FW_DIR and the
# paths of the tools it may call as compile definitions.
function(hc32_host_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        HC32_FW_DIR="${HC32_FW_DIR}"
        HC32_IAR_LOADER_DIR="${HC32_FW_DIR}/${HC32_IAR_LOADER_FOLDER}"
        HC32_SIM_EXE="${CMAKE_BINARY_DIR}/hc32sim"
        SIGROK_CLI="${SIGROK_CLI}"
        ARM_OBJDUMP="${ARM_OBJDUMP}"
        ARM_READELF="${ARM_READELF}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# Flags and dependencies of the host world (the emulator, tests, benchmark).

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra -Werror)

# The emulator library is where the tests, hc32sim and the benchmark spend
# their run time, so it keeps the build type's optimisation. The code around it
# (tests, the command-line front end, the benchmark driver) is built at -Og:
# about half the compile time of -O2, and the tests run as fast.
set(HC32_AROUND_EMULATOR_OPTIMISATION $<$<NOT:$<CONFIG:Debug>>:-Og>)

set(HC32_FW_DIR "${CMAKE_BINARY_DIR}/../fw" CACHE PATH "Directory holding the firmware images")
get_filename_component(HC32_FW_DIR "${HC32_FW_DIR}" ABSOLUTE)

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(CAPSTONE REQUIRED IMPORTED_TARGET capstone)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(mimalloc REQUIRED)
find_program(SIGROK_CLI sigrok-cli REQUIRED)
find_program(ARM_OBJDUMP arm-none-eabi-objdump REQUIRED)
find_program(ARM_READELF arm-none-eabi-readelf REQUIRED)

enable_testing()
include(GoogleTest)

# Test code compiles against one precompiled header of GoogleTest: parsing
# gmock.h is up to a third of compiling a test file. The helper library of
# tests/common builds it, every other test target reuses it.
function(hc32_reuse_test_pch target)
    target_precompile_headers(${target} REUSE_FROM hc32_test_common)
endfunction()

# hc32_host_test(<name> SOURCES srcs... [LIBRARIES libs...])
# A GoogleTest executable registered with CTest, one per test folder; it sees
# HC32_FW_DIR and the paths of the tools it may call as compile definitions.
function(hc32_host_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
    hc32_reuse_test_pch(${name})
    target_compile_definitions(${name} PRIVATE
        HC32_FW_DIR="${HC32_FW_DIR}"
        HC32_IAR_LOADER_DIR="${HC32_FW_DIR}/${HC32_IAR_LOADER_FOLDER}"
        HC32_SIM_EXE="${CMAKE_BINARY_DIR}/hc32sim"
        SIGROK_CLI="${SIGROK_CLI}"
        ARM_OBJDUMP="${ARM_OBJDUMP}"
        ARM_READELF="${ARM_READELF}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# hc32_fast_allocator(<target>): the executable allocates through mimalloc.
# Unicorn allocates and frees on every RAM store the core makes while a
# memory hook is installed; glibc's malloc is about a tenth of a long run.
# Linked for its override of malloc alone, so kept even where no symbol of it
# is named.
function(hc32_fast_allocator target)
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
endfunction()

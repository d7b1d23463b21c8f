# What `cmake --install` puts where. The firmware tree and the host tree each
# install their part; `make install PREFIX=...` runs both into one prefix:
#
#   bin/hc32sim                                     the emulated module
#   include/<package>/drv_SI446x.h                  the driver's header and the project headers it includes
#   lib/<package>/si446x_driver_obj.o, hc32l110.ld  the driver object and a linker script for it
#   share/<package>/firmware/                       the node images: .elf, .hex, .bin, .map
#   share/<package>/flash/flashalgo_keil.FLM        Keil-form algorithm
#   share/<package>/flash/flashloader_iar/          IAR loader with its .flash and .board files
#   share/<package>/examples/driver-object/         C firmware linking the driver object
#   share/doc/<package>/                            README and install notes
include(GNUInstallDirs)
set(HC32_INSTALL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/${PROJECT_NAME})
set(HC32_INSTALL_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})
set(HC32_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})

if(NOT CMAKE_CROSSCOMPILING)
    if(TARGET hc32sim)
        install(TARGETS hc32sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    return()
endif()

# Every executable of app/ is a node image; its .hex, .bin and .map lie beside the ELF.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/CMakeLists.txt)
    get_property(app_targets DIRECTORY app PROPERTY BUILDSYSTEM_TARGETS)
    foreach(image ${app_targets})
        get_target_property(type ${image} TYPE)
        if(type STREQUAL "EXECUTABLE")
            set(stem $<TARGET_FILE_DIR:${image}>/${image})
            install(FILES $<TARGET_FILE:${image}> ${stem}.hex ${stem}.bin ${stem}.map
                DESTINATION ${HC32_INSTALL_DATA_DIR}/firmware)
        endif()
    endforeach()
endif()

if(TARGET flashalgo_keil)
    install(FILES $<TARGET_FILE:flashalgo_keil> DESTINATION ${HC32_INSTALL_DATA_DIR}/flash)
endif()
if(TARGET flashloader_iar)
    install(DIRECTORY $<TARGET_FILE_DIR:flashloader_iar>/
        DESTINATION ${HC32_INSTALL_DATA_DIR}/flash/${HC32_IAR_LOADER_FOLDER})
endif()

# The driver kit. Which headers it needs is asked of the compiler (-H lists
# every header a file pulls in), so a new include in drv_SI446x.h ships too;
# editing any of them re-runs this.
if(TARGET si446x_driver_obj)
    install(FILES ${SI446X_DRIVER_OBJ} ${HC32_LINKER_SCRIPT} DESTINATION ${HC32_INSTALL_LIB_DIR})

    set(driver_header ${CMAKE_SOURCE_DIR}/periph/inc/drv_SI446x.h)
    set(include_flags "")
    foreach(lib si446x_26m_a_objects hc32_drv hc32_platform)
        get_target_property(dirs ${lib} INCLUDE_DIRECTORIES)
        foreach(dir ${dirs})
            list(APPEND include_flags -I${dir})
        endforeach()
    endforeach()
    execute_process(
        COMMAND ${CMAKE_C_COMPILER} ${HC32_CPU_FLAGS} -x c -fsyntax-only -H ${include_flags} ${driver_header}
        RESULT_VARIABLE status ERROR_VARIABLE header_tree OUTPUT_QUIET)
    set(kit_headers ${driver_header})
    if(status EQUAL 0)
        string(REGEX MATCHALL "\\.+ [^\n]+" included "${header_tree}")
        foreach(entry ${included})
            string(REGEX REPLACE "^\\.+ " "" path "${entry}")
            cmake_path(ABSOLUTE_PATH path NORMALIZE)
            cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" in_project)
            if(in_project)
                list(APPEND kit_headers ${path})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES kit_headers)
    else()
        message(WARNING "drv_SI446x.h does not compile on its own as C; the kit installs it alone:\n${header_tree}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kit_headers})
    install(FILES ${kit_headers} DESTINATION ${HC32_INSTALL_INCLUDE_DIR})
endif()

if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/examples/driver-object)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/driver-object DESTINATION ${HC32_INSTALL_DATA_DIR}/examples)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/install.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

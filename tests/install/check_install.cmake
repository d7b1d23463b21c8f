# cmake -P check_install.cmake with the -D values of tests/install/CMakeLists.txt.
# Every problem is listed, then the script fails once.
set(problems "")
macro(problem text)
    list(APPEND problems "${text}")
endmacro()

file(REMOVE_RECURSE ${PREFIX})
foreach(tree ${FW_BUILD} ${HOST_BUILD})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${tree} --prefix ${PREFIX}
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install ${tree} failed:\n${err}")
    endif()
endforeach()

set(data ${PREFIX}/share/${PACKAGE})
set(lib ${PREFIX}/lib/${PACKAGE})
set(include ${PREFIX}/include/${PACKAGE})

# Installed file -> the build output it must equal byte for byte.
file(GLOB images RELATIVE ${FW_BUILD} ${FW_BUILD}/*.elf)
if(NOT images)
    problem("no firmware images in ${FW_BUILD}")
endif()
set(pairs "")
foreach(elf ${images})
    string(REGEX REPLACE "\\.elf$" "" stem ${elf})
    foreach(ext elf hex bin map)
        list(APPEND pairs "${data}/firmware/${stem}.${ext}|${FW_BUILD}/${stem}.${ext}")
    endforeach()
endforeach()
foreach(name flashloader_iar.out FlashHC32L110.flash FlashHC32L110.board)
    list(APPEND pairs "${data}/flash/${IAR_LOADER_FOLDER}/${name}|${FW_BUILD}/${IAR_LOADER_FOLDER}/${name}")
endforeach()
list(APPEND pairs
    "${data}/flash/flashalgo_keil.FLM|${FW_BUILD}/flashalgo_keil.FLM"
    "${lib}/si446x_driver_obj.o|${FW_BUILD}/si446x_driver_obj.o")
foreach(pair ${pairs})
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 installed)
    list(GET pair 1 built)
    if(NOT EXISTS ${installed})
        problem("missing: ${installed}")
    elseif(NOT EXISTS ${built})
        problem("not built: ${built}")
    else()
        file(SHA256 ${installed} a)
        file(SHA256 ${built} b)
        if(NOT a STREQUAL b)
            problem("differs from the build: ${installed}")
        endif()
    endif()
endforeach()
foreach(file ${lib}/hc32l110.ld ${include}/drv_SI446x.h ${PREFIX}/bin/hc32sim)
    if(NOT EXISTS ${file})
        problem("missing: ${file}")
    endif()
endforeach()

# Every ELF of the package says which version it is, in a section that is not loaded.
file(GLOB_RECURSE elves ${data}/*.elf ${data}/*.FLM ${data}/*.out ${lib}/*.o)
foreach(elf ${elves})
    execute_process(COMMAND ${ARM_READELF} -W -S -p .${PACKAGE}.version ${elf}
        OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT out MATCHES "\\] +${PACKAGE} ${VERSION}\n")
        problem("${elf} records no version ${VERSION} ${err}")
    endif()
    if(NOT out MATCHES "\\.${PACKAGE}\\.version +PROGBITS +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ +0 ")
        problem("${elf}: the version section must not be loaded (no flags)")
    endif()
endforeach()

# The driver kit's header compiles as C with nothing but the installed include folder.
file(WRITE ${PREFIX}/user.c "#include <drv_SI446x.h>\nvoid user(void) { SI446x_Init(); }\n")
execute_process(COMMAND ${ARM_GCC} -mcpu=cortex-m0plus -mthumb -std=c11 -Wall -Werror -fsyntax-only
        -I ${include} ${PREFIX}/user.c
    RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    problem("the installed drv_SI446x.h does not compile on its own:\n${err}")
endif()

# The installed emulator (its bytes may differ from the build's: install rewrites
# the run path) runs an installed image.
execute_process(COMMAND ${PREFIX}/bin/hc32sim run ${data}/firmware/radio_tx_26m.elf --for 1s
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    problem("installed hc32sim on the installed radio_tx_26m.elf: exit ${status}\n${out}${err}")
endif()

# The installed example builds from the installed kit alone (a copy of it, as a
# user would take it), and its payload reaches the installed receiver.
set(example ${PREFIX}/example-copy)
file(COPY ${data}/examples/driver-object/ DESTINATION ${example})
execute_process(COMMAND make -s -C ${example} KIT_OBJ=${lib}/si446x_driver_obj.o KIT_INC=${include} OUT=out
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    problem("the installed example does not build from the installed kit:\n${out}${err}")
else()
    execute_process(COMMAND ${PREFIX}/bin/hc32sim link --tx ${example}/out/driver_object_example.elf
            --rx ${data}/firmware/radio_rx_26m.elf --xtal 26MHz --for 4s
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out MATCHES "rx serial out \\(18 bytes\\): \"hello from the kit\"")
        problem("the example built from the installed kit does not reach the receiver: exit ${status}\n${out}${err}")
    endif()
endif()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "install check:\n  ${text}")
endif()
list(LENGTH pairs count)
message(STATUS "install check: ${count} files as built, versions recorded, driver header on its own, example from the kit")

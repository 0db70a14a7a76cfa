# kv_delay_load(target DLL...)
# The target loads each system DLL named (crypt32, winhttp, ...) when it first calls into it, not when it
# starts: most runs of a program use few of its libraries, and under Wine each library loaded at start
# costs milliseconds (with the ones it loads itself). mingw-w64 links delay imports from a delay-import
# library, which dlltool makes from the function names of the DLL's import library; the target finds it
# in a folder of its own before the system's, so that every -lNAME of its link (its own, a library's it
# links, the compiler's defaults) takes it. The runtime's __delayLoadHelper2 (libmingwex) loads the DLL at
# the first call through it, by way of the library's tail merge, which is replaced by one that keeps the
# floating-point argument registers too (cmake/delay-tail-merge.S). Only functions are taken: a DLL's data
# cannot be imported late.
function(kv_delay_load target)
    set(dir ${CMAKE_BINARY_DIR}/delay-load/${target})
    file(MAKE_DIRECTORY ${dir})
    foreach(dll ${ARGN})
        string(TOLOWER ${dll} name)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${name}.a
                        OUTPUT_VARIABLE implib OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${implib}" OR NOT EXISTS "${implib}")
            message(FATAL_ERROR "kv_delay_load: no import library lib${name}.a for ${target}")
        endif()
        set(delaylib ${dir}/lib${name}.a)
        if(NOT EXISTS ${delaylib} OR ${implib} IS_NEWER_THAN ${delaylib} OR
           ${CMAKE_SOURCE_DIR}/cmake/delay-tail-merge.S IS_NEWER_THAN ${delaylib})
            # The functions: names with both an import slot (I __imp_NAME) and a thunk (T NAME).
            execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${implib} OUTPUT_VARIABLE symbols
                            RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR "kv_delay_load: ${CMAKE_NM} cannot read ${implib}")
            endif()
            string(REGEX MATCHALL " I __imp_[^\n]+" slots "${symbols}")
            set(def "LIBRARY ${name}.dll\nEXPORTS\n")
            foreach(slot ${slots})
                string(REPLACE " I __imp_" "" function "${slot}")
                string(FIND "${symbols}" " T ${function}\n" thunk)
                if(NOT thunk EQUAL -1)
                    string(APPEND def "${function}\n")
                endif()
            endforeach()
            file(WRITE ${dir}/${name}.def "${def}")
            # Made in its folder under a bare name, so that the names dlltool derives from it are known.
            set(stem lib${name}_a)
            execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll
                                    --output-delaylib lib${name}.a
                            WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed)
            # dlltool's tail merge is renamed out of the way in the head member, and ours goes beside it.
            if(NOT failed)
                execute_process(COMMAND ${CMAKE_AR} x lib${name}.a ${stem}_h.o WORKING_DIRECTORY ${dir}
                                RESULT_VARIABLE failed)
            endif()
            if(NOT failed)
                execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-sym __tailMerge_${stem}=__tailMerge_${stem}_dlltool
                                        ${stem}_h.o
                                WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed)
            endif()
            if(NOT failed)
                execute_process(COMMAND ${CMAKE_C_COMPILER} -c -DTAIL_MERGE=__tailMerge_${stem}
                                        -DDESCRIPTOR=__DELAY_IMPORT_DESCRIPTOR_${stem}
                                        ${CMAKE_SOURCE_DIR}/cmake/delay-tail-merge.S -o ${stem}_tail.o
                                WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed)
            endif()
            if(NOT failed)
                execute_process(COMMAND ${CMAKE_AR} r lib${name}.a ${stem}_h.o ${stem}_tail.o
                                WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed)
            endif()
            if(failed)
                file(REMOVE ${delaylib})
                message(FATAL_ERROR "kv_delay_load: cannot make ${delaylib}")
            endif()
        endif()
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${delaylib})
    endforeach()
    target_link_directories(${target} BEFORE PRIVATE ${dir})
endfunction()

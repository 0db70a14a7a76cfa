# kv_folder_headers(target scope folder [FILES_ONLY] [INTERNAL header...])
# A library target offers the headers of its own folder, included as "folder/header.h", and nothing else
# of the tree: the target's include folder in the build holds a link to its folder (FILES_ONLY: a link to
# each header, so that sub folders stay out), and a folder reaches another folder's headers only by
# linking that folder's target.
# INTERNAL names the headers that are the library's insides: the include folder it offers holds a link to
# each other header only, and the library's own sources reach the internal ones through a folder of their
# own (kv_internal_headers lends it to a test that looks inside).
function(kv_folder_headers target scope folder)
    cmake_parse_arguments(F "FILES_ONLY" "" "INTERNAL" ${ARGN})
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    if(F_FILES_ONLY OR F_INTERNAL)
        # A build made before the folder had insides holds a link to the whole folder: linking headers
        # through it would write into the sources.
        if(IS_SYMLINK ${root}/${folder})
            file(REMOVE ${root}/${folder})
        endif()
        file(MAKE_DIRECTORY ${root}/${folder})
        file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${folder} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
        foreach(header ${headers})
            if(header IN_LIST F_INTERNAL)
                file(REMOVE ${root}/${folder}/${header})
            elseif(NOT IS_SYMLINK ${root}/${folder}/${header})
                file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
            endif()
        endforeach()
    else()
        get_filename_component(parent ${root}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        # A build made while the folder had insides holds a folder of links to its headers.
        if(IS_DIRECTORY ${root}/${folder} AND NOT IS_SYMLINK ${root}/${folder})
            file(REMOVE_RECURSE ${root}/${folder})
        endif()
        if(NOT IS_SYMLINK ${root}/${folder})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
        endif()
    endif()
    target_include_directories(${target} ${scope} ${root})
    if(F_INTERNAL)
        set(inside ${CMAKE_BINARY_DIR}/include-internal/${target})
        get_filename_component(parent ${inside}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        if(NOT IS_SYMLINK ${inside}/${folder})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${inside}/${folder} SYMBOLIC)
        endif()
        target_include_directories(${target} PRIVATE ${inside})
        set_property(TARGET ${target} PROPERTY KV_INTERNAL_INCLUDE ${inside})
    endif()
endfunction()

# kv_internal_headers(target library): lets a test target include the library's internal headers.
function(kv_internal_headers target library)
    get_target_property(inside ${library} KV_INTERNAL_INCLUDE)
    target_include_directories(${target} PRIVATE ${inside})
endfunction()

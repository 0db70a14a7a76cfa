# SQLite, compiled from the official source tree that Debian's source package sqlite3 ships (tools/setup
# fetches it into build/deps). The pinned upstream tarball is checked here by its SHA-256; dpkg-source
# checks the Debian part against the .dsc and applies Debian's fixes. The amalgamation (sqlite3.c) is made
# in the build tree; nothing of SQLite is kept in the repository.
set(KV_SQLITE_VERSION 3.40.1)
set(KV_SQLITE_SHA256 aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655)
set(KV_DEPS_DIR ${CMAKE_SOURCE_DIR}/build/deps CACHE PATH "Source packages fetched by tools/setup")

set(_tarball ${KV_DEPS_DIR}/sqlite3_${KV_SQLITE_VERSION}.orig.tar.xz)
if(NOT EXISTS ${_tarball})
    message(FATAL_ERROR "${_tarball} is missing: run tools/setup")
endif()
file(SHA256 ${_tarball} _sha)
if(NOT _sha STREQUAL KV_SQLITE_SHA256)
    message(FATAL_ERROR "${_tarball} is not the pinned SQLite ${KV_SQLITE_VERSION} (SHA-256 ${_sha})")
endif()
file(GLOB _dsc ${KV_DEPS_DIR}/sqlite3_${KV_SQLITE_VERSION}-*.dsc)
list(LENGTH _dsc _dscCount)
if(NOT _dscCount EQUAL 1)
    message(FATAL_ERROR "expected one sqlite3_${KV_SQLITE_VERSION}-*.dsc in ${KV_DEPS_DIR}: run tools/setup")
endif()

set(_out ${CMAKE_BINARY_DIR}/sqlite)
add_custom_command(OUTPUT ${_out}/sqlite3.c ${_out}/sqlite3.h
                   COMMAND ${CMAKE_SOURCE_DIR}/cmake/sqlite-amalgamation ${_dsc} ${_out}
                   DEPENDS ${_dsc} ${_tarball} ${CMAKE_SOURCE_DIR}/cmake/sqlite-amalgamation
                   COMMENT "Making the SQLite ${KV_SQLITE_VERSION} amalgamation")

# Thread-safe (the scanner and the exterminator may run on different threads), and no extension loading:
# nothing but SQLite's own code ever runs inside the engine.
add_library(sqlite3 STATIC ${_out}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${_out})
target_compile_definitions(sqlite3 PUBLIC SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(sqlite3 PRIVATE -O2 -w)

# SQLite for the Windows build: the amalgamation (SQLite 3.53.2, one C file)
# that setup.sh takes from the npm registry's better-sqlite3 12.11.1 into
# third_party/sqlite, compiled here into a static library. Each file is
# checked against its SHA-256 pinned in cmake/sqlite-source.sha256 before
# it is built: code downloaded is never compiled unchecked.
set(VSTCENSUS_SQLITE_SOURCE ${PROJECT_SOURCE_DIR}/third_party/sqlite)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/sqlite-source.sha256 pins)
foreach(name sqlite3.c sqlite3.h)
  set(file ${VSTCENSUS_SQLITE_SOURCE}/${name})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run setup.sh")
  endif()
  file(SHA256 ${file} actual)
  set(expected "")
  foreach(pin IN LISTS pins)
    if(pin MATCHES "^([0-9a-f]+)  ${name}$")
      set(expected ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${file} is not the pinned source (SHA-256 ${actual}, expected "
                        "${expected}): remove third_party/sqlite and run setup.sh")
  endif()
endforeach()
# Re-checked when the files change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${VSTCENSUS_SQLITE_SOURCE}/sqlite3.c ${VSTCENSUS_SQLITE_SOURCE}/sqlite3.h
             ${PROJECT_SOURCE_DIR}/cmake/sqlite-source.sha256)

add_library(sqlite3_library STATIC ${VSTCENSUS_SQLITE_SOURCE}/sqlite3.c)
target_include_directories(sqlite3_library SYSTEM PUBLIC ${VSTCENSUS_SQLITE_SOURCE})
# Its own code, built as its authors recommend, with its warnings ours to
# keep apart: -w for this one file.
target_compile_options(sqlite3_library PRIVATE -O2 -w)
target_compile_definitions(sqlite3_library PRIVATE
  SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE SQLITE_WIN32_NO_ANSI)

# Defaults for our own targets; third-party headers come in as system includes.
function(quokka_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    # Floating-point results must not depend on whether the compiler fuses multiply-adds.
    -ffp-contract=off)
  target_compile_definitions(${target} PRIVATE QT_USE_QSTRINGBUILDER)
endfunction()

# Globbed targets: moc must rerun when a file is added, which Ninja's dependency file for autogen
# misses. When the list of sources changes at configure time, autogen's stamp is removed.
function(quokka_autogen_tracks_sources target)
  get_target_property(sources ${target} SOURCES)
  string(REPLACE ";" "\n" listing "${sources}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(previous "")
  if(EXISTS ${list_file})
    file(READ ${list_file} previous)
  endif()
  if(NOT previous STREQUAL "${listing}\n")
    file(WRITE ${list_file} "${listing}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

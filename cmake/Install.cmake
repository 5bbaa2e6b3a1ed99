# What `cmake --install` puts where: the programs, the manual pages and the
# documents, all in one place. The filter client library installs itself
# (filterclient/CMakeLists.txt), because its package files are made there.
#
# lotrun finds the toolset's own programs (wavsave) beside its executable, so
# every program goes to the same bin/ and an installed batch needs no PATH.

set(TOOLSET_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/waveform-toolset)

install(TARGETS lotrun wavsave colsum_program filterhost waveinfo_program
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every page of docs/man, compressed at build time (cmake/CompressManPage.cmake).
file(GLOB toolset_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-9])
set(toolset_man_outputs)
foreach(page IN LISTS toolset_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[1-9]$" section ${name})
  set(output ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${page} -DOUTPUT=${PROJECT_BINARY_DIR}/man/${name}
            -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/CompressManPage.cmake
    DEPENDS ${page} ${PROJECT_SOURCE_DIR}/cmake/CompressManPage.cmake
    VERBATIM)
  list(APPEND toolset_man_outputs ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${toolset_man_outputs})

install(FILES README.md docs/filter-protocol.md packaging/copyright
  DESTINATION ${TOOLSET_DOC_DIR})
install(FILES filterhost/README.md
  DESTINATION ${TOOLSET_DOC_DIR} RENAME filterhost.md)

# The example filters are sources to read and copy, not programs for bin/:
# the Python ones stay executable so that lotrun can run them where they lie.
install(FILES examples/filters/README.md examples/filters/copy_filter.cpp
  DESTINATION ${TOOLSET_DOC_DIR}/examples)
install(PROGRAMS examples/filters/copy_filter.py examples/filters/gain.py
  DESTINATION ${TOOLSET_DOC_DIR}/examples)

# Bash completions, where the bash-completion package looks for them: its
# completions directory taken relative to its own prefix, so that an install
# into another prefix (~/.local included) lands where bash-completion also
# searches.
set(TOOLSET_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(bash_completion_dir bash-completion completionsdir)
  pkg_get_variable(bash_completion_prefix bash-completion prefix)
  string(LENGTH "${bash_completion_prefix}/" prefix_length)
  string(SUBSTRING "${bash_completion_dir}" 0 ${prefix_length} dir_start)
  if(bash_completion_prefix AND dir_start STREQUAL "${bash_completion_prefix}/")
    string(SUBSTRING "${bash_completion_dir}" ${prefix_length} -1 TOOLSET_COMPLETIONS_DIR)
  endif()
endif()
install(FILES completion/lotrun completion/wavsave completion/waveinfo completion/colsum
  DESTINATION ${TOOLSET_COMPLETIONS_DIR})

# The Python examples: a plot and a directory converter, on the lotwave package.
install(PROGRAMS examples/python/plot.py examples/python/to_wav.py
  DESTINATION ${TOOLSET_DOC_DIR}/examples/python)

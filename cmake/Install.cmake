# What `cmake --install` puts where: the programs, the manual pages and the
# documents, all in one place. The filter client library installs itself
# (filterclient/CMakeLists.txt), because its package files are made there.
#
# lotrun finds the toolset's own programs (wavsave) beside its executable, so
# every program goes to the same bin/ and an installed batch needs no PATH.

set(TOOLSET_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/waveform-toolset)

install(TARGETS lotrun wavsave colsum_program filterhost
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
    docs/man/lotrun.1
    docs/man/wavsave.1
    docs/man/colsum.1
    docs/man/filterhost.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/man/filter-protocol.5
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

install(FILES README.md docs/filter-protocol.md
  DESTINATION ${TOOLSET_DOC_DIR})
install(FILES filterhost/README.md
  DESTINATION ${TOOLSET_DOC_DIR} RENAME filterhost.md)

# The example filters are sources to read and copy, not programs for bin/:
# the Python ones stay executable so that lotrun can run them where they lie.
install(FILES examples/filters/README.md examples/filters/copy_filter.cpp
  DESTINATION ${TOOLSET_DOC_DIR}/examples)
install(PROGRAMS examples/filters/copy.py examples/filters/gain.py
  DESTINATION ${TOOLSET_DOC_DIR}/examples)

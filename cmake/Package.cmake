# The Debian package, made by CPack from the install rules above:
#   cmake --build build --target package     (or: cd build && cpack -G DEB)
# The package's version is the project's (the one --version prints) with the
# Debian revision behind it; packaging/changelog's latest entry must name it.

set(TOOLSET_DEB_MAINTAINER "Waveform toolset developers <waveform-toolset@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(TOOLSET_DEB_REVISION 1 CACHE STRING "Debian revision of the package")

# What only the package holds: Debian's changelog and lintian's overrides,
# in a component of their own that a plain cmake --install leaves out.
set(toolset_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${toolset_changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${toolset_changelog})
install(FILES ${toolset_changelog} DESTINATION ${TOOLSET_DOC_DIR}
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME waveform-toolset COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME waveform-toolset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOOLSET_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch filters and tools for digitised waveform files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "lotrun runs a filter program once for every waveform file that a pattern
matches and serves it a small text protocol on its own standard input and
output; it reads twelve kinds of waveform file and writes headerless, native,
ZARB92, NIST SPHERE, RIFF WAVE, EDF+ or ASCII output. wavsave is a filter that
saves the host's waveform in a chosen format, waveinfo says what each waveform
file holds (or why it is refused), colsum turns text files of integer pairs
into running column sums, and filterhost runs a filter against a script.
The package also holds the C++ client library for writing filters, with its
CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOOLSET_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python package (lotwave) needs NumPy; its compiled part was built for
# one Python version, the one it then needs. Without the Python package only
# the example filters in Python run under the system's interpreter.
if(TARGET lotwave_python)
  set(toolset_python_depends "python3, python3-numpy")
  if(TOOLSET_PYTHON_EXTENSION AND TOOLSET_PYTHON_INTERPRETER)
    execute_process(COMMAND ${TOOLSET_PYTHON_INTERPRETER} -c
        "import sys; print('%d.%d %d.%d' % (sys.version_info[0], sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))"
      OUTPUT_VARIABLE python_versions OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(status EQUAL 0)
      separate_arguments(python_versions)
      list(GET python_versions 0 python_this)
      list(GET python_versions 1 python_next)
      set(toolset_python_depends "python3 (>= ${python_this}~), python3 (<< ${python_next}), python3-numpy")
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${toolset_python_depends})
  # examples/python/plot.py draws with it.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-matplotlib)
else()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
endif()
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package of every component, the Debian-only one included.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)

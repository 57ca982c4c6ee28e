# The packages, made by CPack from the install rules: on Linux a Debian
# package (vstcensus_VERSION_amd64.deb), for Windows a .zip of the install
# folder (vstcensus-VERSION-win64.zip). package.sh makes both.

set(VSTCENSUS_PACKAGE_MAINTAINER "vstcensus developers <vstcensus@example.org>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_PACKAGE_NAME vstcensus)
set(CPACK_PACKAGE_VENDOR "the vstcensus developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scan VST 3 plug-ins, each in a probe process of its own")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# No file in the packages carries the build's own paths or debug sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # The zip unpacks to one folder, vstcensus-VERSION-win64, holding both
  # programs side by side.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VSTCENSUS_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Worked out by dpkg-shlibdeps from what the programs link.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The summary above is the first line; this, the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vstcensus finds the VST 3 plug-in modules of a system and loads each one in
a vstcensus-probe child process of its own, with a time limit, so that a
plug-in that crashes or hangs takes down only its probe. It reports what
each module offers, and why one that fails does, as a table or as JSON, and
remembers the results in a cache.")
  # What Debian wants beside every package's files: the licence as its
  # copyright file, and the changelog, compressed as the tools do (-n: no
  # name or time inside, so the package is the same from build to build).
  # The version has no Debian revision, so this is a native package, whose
  # changelog is changelog.gz.
  set(debian_doc ${CMAKE_BINARY_DIR}/debian-doc)
  file(MAKE_DIRECTORY ${debian_doc})
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence_paragraphs "${licence}")
  string(REGEX REPLACE "\n" "\n " licence_indented "${licence_paragraphs}")
  string(REGEX REPLACE "\n $" "\n" licence_indented "${licence_indented}")
  file(WRITE ${debian_doc}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vstcensus

Files: *
Copyright: 2026 the vstcensus developers
License: Expat
 ${licence_indented}")
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog
                  OUTPUT_FILE ${debian_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD ${debian_doc}/copyright ${debian_doc}/changelog.gz
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};vstcensus;ALL;/")
  set(CPACK_INSTALLED_DIRECTORIES
      "${debian_doc};${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/changelog)
endif()

include(CPack)

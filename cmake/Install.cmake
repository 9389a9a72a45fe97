# What `cmake --install` puts under a prefix, and the Debian package built from it
# (scripts/package.sh): both programs and their manual pages. The engine is linked in
# statically; the package depends on the Debian libraries the programs link to.
include(GNUInstallDirs)

if(NOT TARGET rereridaze OR NOT TARGET rereridaze-cli)
    return()
endif()

install(TARGETS rereridaze rereridaze-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A cross build's programs do not run here at build time: no manual pages (the Linux build
# makes them from the same texts).
if(CMAKE_CROSSCOMPILING)
    return()
endif()

# Manual pages from the programs' own --help and --version, so they never disagree.
find_program(HELP2MAN help2man)
find_program(GZIP_PROGRAM gzip)
# help2man is a perl program, so perl is there wherever help2man is
find_program(PERL_PROGRAM perl)
if(HELP2MAN AND GZIP_PROGRAM AND PERL_PROGRAM)
    set(_pages)
    foreach(prog rereridaze rereridaze-cli)
        if(prog STREQUAL "rereridaze")
            set(_name "background download daemon with a loopback control channel")
            set(_help_option "--help")
        else()
            set(_name "drive a running rereridaze daemon from a shell")
            # every command's help, not only the overview
            set(_help_option "help --all")
        endif()
        # each page points to the other
        if(prog STREQUAL "rereridaze")
            set(_other rereridaze-cli)
        else()
            set(_other rereridaze)
        endif()
        set(_see_also ${CMAKE_BINARY_DIR}/man/${prog}.h2m)
        file(WRITE ${_see_also} "[SEE ALSO]\n.BR ${_other} (1)\n")
        set(_page ${CMAKE_BINARY_DIR}/man/${prog}.1)
        add_custom_command(
            OUTPUT ${_page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${HELP2MAN} --no-info --section=1
                    # the footer names the version
                    "--source=rereridaze ${PROJECT_VERSION}"
                    "--name=${_name}" "--help-option=${_help_option}"
                    # the build stamp of --version belongs to no section of the page
                    "--version-string=${prog} ${PROJECT_VERSION}"
                    --include=${_see_also} --output=${_page} $<TARGET_FILE:${prog}>
            # examples verbatim, nothing hyphenated
            COMMAND ${PERL_PROGRAM} ${CMAKE_SOURCE_DIR}/cmake/manpage.pl ${_page}
            COMMAND ${GZIP_PROGRAM} -9nf ${_page}
            DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/cmake/manpage.pl
            COMMENT "Manual page ${prog}(1)"
            VERBATIM)
        list(APPEND _pages ${_page}.gz)
    endforeach()
    add_custom_target(manpages ALL DEPENDS ${_pages})
    install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "help2man or gzip not found: no manual pages (scripts/setup-deps.sh installs "
                    "help2man)")
endif()

set(RERERIDAZE_PACKAGE_MAINTAINER "rereridaze maintainers <maintainers@rereridaze.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# What Debian asks of every package's documentation directory: the copyright notices in the
# machine-readable format and the changelog, compressed.
set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/rereridaze)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
if(GZIP_PROGRAM)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
        COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
        DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
        COMMENT "Debian changelog"
        VERBATIM)
    add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${_docdir})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${_docdir})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME rereridaze)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rereridaze)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RERERIDAZE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "background download daemon with a loopback control channel")
# One line each, as the control file shows them under the summary: Debian keeps them within 80
# columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A windowless daemon that front-end processes start with the path of a\n"
    "runtime descriptor. It serves a signed control channel on 127.0.0.1,\n"
    "downloads with a patched BitTorrent engine that also pulls from HTTP web\n"
    "seeds, and keeps seeding finished downloads.\n"
    "\n"
    "rereridaze-cli drives it from a shell.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Stripped as Debian's own packages are: without the compiler's .comment and .note sections.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/strip.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the binaries need (dpkg-shlibdeps)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)

# Packages for the host servers' package managers, made by CPack from what
# `cmake --install` puts in place (the four programs in bin/, their manual
# pages in share/man/man1/) and nothing else. In a release build folder
#
#     cpack -G "TGZ;DEB"
#
# writes quillmore-VERSION-Linux.tar.gz (the installed tree under one
# folder) and quillmore_VERSION_ARCH.deb (the same tree under /usr). Both
# are the generators plain `cpack` runs.

# The version comes from the program itself (addon/version.h), so the
# packages can never carry another one than `--version` prints.
file(STRINGS ${CMAKE_SOURCE_DIR}/addon/version.h QUILLMORE_VERSION_LINE
  REGEX "kAddonVersion\\{")
if(NOT QUILLMORE_VERSION_LINE MATCHES "kAddonVersion\\{([0-9]+), ([0-9]+), '([a-z])'\\}")
  message(FATAL_ERROR "addon/version.h: kAddonVersion is not major, minor and a small letter")
endif()
set(QUILLMORE_VERSION_TEXT "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}${CMAKE_MATCH_3}")

# How the version is written for a package manager. The program's version is
# major.minor and a letter (1.0b). The letter numbers the releases of one
# major.minor in turn: 1.0a, 1.0b, 1.0c ... each follows the one before it,
# and all of them follow 1.0 and come before 1.1. It marks no pre-release.
# Debian's comparison orders the text as it stands exactly so (a letter
# after the last digit sorts above the end of the version: 1.0 < 1.0b <
# 1.0c < 1.1), and so does RPM's; the package version is therefore the
# version text unchanged, with no Debian revision. (A letter that marked a
# pre-release would have to be written 1.0~b, which sorts below 1.0.) A
# letter other than a to z stops the configuration above, so the rule is
# never applied to a version it was not made for.
set(CPACK_PACKAGE_NAME "quillmore")
set(CPACK_PACKAGE_VERSION "${QUILLMORE_VERSION_TEXT}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${QUILLMORE_VERSION_TEXT}")
set(QUILLMORE_PACKAGE_MAINTAINER "Quillmore maintainers <maintainers@quillmore.invalid>"
  CACHE STRING "The maintainer named in the packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${QUILLMORE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLMORE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "Quillmore")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "keeps planets' tax rates at the happiness the host operator asks for")
# One line a line of the package's long description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quillmore is an add-on for the host of the turn-based space strategy game"
  "Orbivane. Between two turns the host operator runs it over a game directory:"
  "where next turn's native or colonist happiness would fall below the"
  "operator's minimum it lowers the tax rate, and it tells each player what it"
  "changed through the host's external message files. The package holds"
  "quillmore, quillmore-preview (what a run would do, writing nothing),"
  "quillmore-sample (a sample game to try it on) and quillmore-messages (the"
  "messages waiting for the players), with their manual pages.")
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "TGZ;DEB")
# The release programs are linked fully static and need no other package;
# any other build's programs need the packages of the shared libraries they
# use, which dpkg-shlibdeps finds.
if(QUILLMORE_PROGRAM_LINK_OPTIONS STREQUAL "-static")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)

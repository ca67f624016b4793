# The man page, the documents and the Debian package.
#
#   cmake --build <dir> --target package   ->  <dir>/quorvel_<version>_<arch>.deb
#
# Everything that belongs in the package is installed in the component "quorvel", and the
# package is made of that component alone: an install rule added without it (a test
# server, the sample origin) stays out of the package.
include(GNUInstallDirs)

set(QUORVEL_PACKAGE_MAINTAINER "quorvel developers <quorvel@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quorvel)

# The page is written by running the built program, and a package holds a release build:
# neither fits an instrumented build.
if(QUORVEL_SANITIZE OR QUORVEL_FUZZ)
  return()
endif()

find_program(QUORVEL_HELP2MAN help2man)
find_program(QUORVEL_GZIP gzip)
if(NOT QUORVEL_HELP2MAN OR NOT QUORVEL_GZIP)
  message(WARNING "help2man or gzip not found (scripts/bootstrap.sh installs them): "
    "no man page and no package")
  return()
endif()

# Dates in the man page and the changelog are the commit's, so the same commit always
# packs the same text.
execute_process(COMMAND git log -1 --format=%ct
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE QUORVEL_COMMIT_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QUORVEL_COMMIT_EPOCH)
  string(TIMESTAMP QUORVEL_COMMIT_EPOCH "%s" UTC)
endif()

# quorvel.1 is written from the built program's help, so it cannot drift from it. The
# program has no --version flag: help2man is given the version instead.
set(QUORVEL_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${QUORVEL_DOC_DIR})
add_custom_command(
  OUTPUT ${QUORVEL_DOC_DIR}/quorvel.1 ${QUORVEL_DOC_DIR}/quorvel.1.gz
  COMMAND ${CMAKE_COMMAND} -DQUORVEL=$<TARGET_FILE:quorvel>
    -DOUTPUT=${QUORVEL_DOC_DIR}/commands.h2m -P ${PROJECT_SOURCE_DIR}/packaging/command-help.cmake
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVEL_COMMIT_EPOCH}
    ${QUORVEL_HELP2MAN} --no-info --version-string=${QUORVEL_VERSION}
    --include=${QUORVEL_DOC_DIR}/commands.h2m
    --include=${PROJECT_SOURCE_DIR}/packaging/quorvel.h2m
    --output=${QUORVEL_DOC_DIR}/quorvel.1 $<TARGET_FILE:quorvel>
  COMMAND ${QUORVEL_GZIP} -9nkf ${QUORVEL_DOC_DIR}/quorvel.1
  DEPENDS quorvel ${PROJECT_SOURCE_DIR}/packaging/command-help.cmake
    ${PROJECT_SOURCE_DIR}/packaging/quorvel.h2m
  COMMENT "Writing the quorvel(1) man page from the program's help"
  VERBATIM)

# A Debian package must carry a changelog; the version has no Debian revision, so the
# package counts as native and the file is changelog.gz.
execute_process(COMMAND git log -1 --format=%cD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit_date)
  string(TIMESTAMP commit_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(changelog "\
quorvel (${QUORVEL_VERSION}) unstable; urgency=medium

  * quorvel ${QUORVEL_VERSION}, built from commit ${QUORVEL_GIT_COMMIT}.

 -- ${QUORVEL_PACKAGE_MAINTAINER}  ${commit_date}
")
# Rewritten only when it changes, so a new configure does not repack it.
set(written "")
if(EXISTS ${QUORVEL_DOC_DIR}/changelog)
  file(READ ${QUORVEL_DOC_DIR}/changelog written)
endif()
if(NOT written STREQUAL changelog)
  file(WRITE ${QUORVEL_DOC_DIR}/changelog "${changelog}")
endif()
add_custom_command(OUTPUT ${QUORVEL_DOC_DIR}/changelog.gz
  COMMAND ${QUORVEL_GZIP} -9nkf ${QUORVEL_DOC_DIR}/changelog
  DEPENDS ${QUORVEL_DOC_DIR}/changelog
  VERBATIM)

add_custom_target(quorvel_docs ALL
  DEPENDS ${QUORVEL_DOC_DIR}/quorvel.1.gz ${QUORVEL_DOC_DIR}/changelog.gz)
install(FILES ${QUORVEL_DOC_DIR}/quorvel.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quorvel)
install(FILES ${QUORVEL_DOC_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT quorvel)

# Package descriptions: the README's first paragraph, its first sentence as the summary.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REGEX MATCH "\n\n([^#\n][^\n]*(\n[^\n]+)*)" readme "${readme}")
string(REPLACE "\n" " " readme "${CMAKE_MATCH_1}")
string(REPLACE "`" "" readme "${readme}")
string(REGEX MATCH "^[^.]+" summary "${readme}")
string(REGEX REPLACE "^(A|An|The) " "" summary "${summary}")
# Control-file lines stay under 80 columns.
string(REPLACE " " ";" words "${readme}")
set(description "")
set(line "")
foreach(word IN LISTS words)
  string(LENGTH "${line} ${word}" length)
  if(line AND length GREATER 78)
    string(APPEND description "${line}\n")
    set(line "${word}")
  elseif(line)
    string(APPEND line " ${word}")
  else()
    set(line "${word}")
  endif()
endforeach()
string(APPEND description "${line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
# The version the program prints.
set(CPACK_PACKAGE_VERSION ${QUORVEL_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${summary}")
set(CPACK_PACKAGE_DESCRIPTION "${description}")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
# Without component install the DEB generator would pack every install rule.
set(CPACK_COMPONENTS_ALL quorvel)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

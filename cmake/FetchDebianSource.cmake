# cmake -DPACKAGE=<source package> -DVERSION=<Debian version> -DDEST=<folder> -P FetchDebianSource.cmake
# Fetches and unpacks (with Debian's patches applied) one source package from the archive the machine
# installs from, into DEST.
foreach(var PACKAGE VERSION DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "FetchDebianSource.cmake needs -D${var}=")
  endif()
endforeach()

find_program(APT_GET apt-get)
find_program(DPKG_SOURCE dpkg-source)
if(NOT APT_GET OR NOT DPKG_SOURCE)
  message(FATAL_ERROR "Windows libraries: cannot fetch the Debian source package ${PACKAGE} ${VERSION}: "
                      "apt-get and dpkg-source (package dpkg-dev) are needed; run scripts/install-deps.sh test")
endif()

set(work "${DEST}.fetch")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND "${APT_GET}" source -qq "${PACKAGE}=${VERSION}"
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
# apt-get runs the download as root when the folder is not readable by its sandbox user; that
# warning is noise here.
string(REGEX REPLACE "W: Download is performed unsandboxed[^\n]*\n?" "" err "${err}")
file(GLOB unpacked LIST_DIRECTORIES true "${work}/*")
list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\.[a-z0-9]+|asc|diff\\.gz)$")
list(LENGTH unpacked count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "Windows libraries: could not fetch the Debian source package ${PACKAGE} ${VERSION}\n"
                      "${out}${err}\n"
                      "apt-get source needs the archive's deb-src entry and dpkg-dev (scripts/install-deps.sh test adds both).")
endif()
file(REMOVE_RECURSE "${DEST}")
file(RENAME "${unpacked}" "${DEST}")
file(REMOVE_RECURSE "${work}")

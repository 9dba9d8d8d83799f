# Removes what `cmake --install` put down, by the records the helper's
# install leaves in BUILD_DIR/install-records: one for each destination
# (DESTDIR, prefix and component), its first line the DESTDIR and then the
# paths, so that every install from this build is removed, not only the last
# (CMake's own install_manifest.txt lists only that one). Run by the
# `uninstall` target.
#
# CMake lists a staged install's files without DESTDIR: the files of a
# staged install are removed under that folder only, never at the listed
# paths in the real system. Before the files of an install into the system
# go, the helper's socket is disabled, also when systemd is not process 1 (a
# container, an image being built), where `systemctl disable` still removes
# the links that enable it; when systemd runs the machine, the socket and
# service are stopped too. Folders named platterly left empty are removed as
# well. Installs made before these records were kept left a manifest and a
# record of their DESTDIR beside it (install_manifest[_COMPONENT].txt and
# install_destdir[_COMPONENT].txt): such a pair is read the same way; a
# manifest alone is CMake's and is not read.
include("${CMAKE_CURRENT_LIST_DIR}/install_records.cmake")
file(GLOB records "${BUILD_DIR}/install-records/*.txt")
file(GLOB legacy "${BUILD_DIR}/install_destdir.txt" "${BUILD_DIR}/install_destdir_*.txt")
if(NOT records AND NOT legacy)
  message(FATAL_ERROR "nothing to remove: no install records in ${BUILD_DIR}/install-records "
                      "(nothing was installed from this build)")
endif()

# Every install as a DESTDIR, a list of paths and the files recording it,
# numbered, before anything is removed. A record that has gone meanwhile (an
# install from this build dropped it, its stage having gone) leaves nothing
# to remove.
set(count 0)
foreach(record IN LISTS records)
  platterly_read_install_record("${record}" text)
  if(text STREQUAL "NOTFOUND")
    continue()
  endif()
  string(FIND "${text}" "\n" end)
  if(end LESS 0)
    message(FATAL_ERROR "${record} is not a record of an install (no line feed)")
  endif()
  string(SUBSTRING "${text}" 0 ${end} destdir_${count})
  math(EXPR begin "${end} + 1")
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(REPLACE "\n" ";" files_${count} "${rest}")
  set(recorded_${count} "${record}")
  math(EXPR count "${count} + 1")
endforeach()
foreach(record IN LISTS legacy)
  get_filename_component(name "${record}" NAME)
  string(REGEX REPLACE "^install_destdir" "install_manifest" manifest_name "${name}")
  set(manifest "${BUILD_DIR}/${manifest_name}")
  if(NOT EXISTS "${manifest}")
    continue()
  endif()
  file(READ "${record}" destdir_${count})
  file(STRINGS "${manifest}" files_${count})
  set(recorded_${count} "${record}" "${manifest}")
  math(EXPR count "${count} + 1")
endforeach()

find_program(systemctl NAMES systemctl)
set(systemd_runs FALSE)
if(IS_DIRECTORY /run/systemd/system)
  set(systemd_runs TRUE)
endif()
set(reload FALSE)

set(index 0)
while(index LESS count)
  set(destdir "${destdir_${index}}")
  set(files "${files_${index}}")

  set(socket_listed FALSE)
  foreach(file IN LISTS files)
    if(file MATCHES "/io\\.platterly\\.Platterly\\.Helper\\.socket$")
      set(socket_listed TRUE)
    endif()
  endforeach()
  if(destdir STREQUAL "" AND socket_listed AND systemctl)
    if(systemd_runs)
      execute_process(COMMAND "${systemctl}" disable --now io.platterly.Platterly.Helper.socket)
      execute_process(COMMAND "${systemctl}" stop io.platterly.Platterly.Helper.service)
      set(reload TRUE)
    else()
      execute_process(COMMAND "${systemctl}" disable io.platterly.Platterly.Helper.socket)
    endif()
  endif()

  set(folders "")
  foreach(file IN LISTS files)
    if(file STREQUAL "")
      continue()
    endif()
    set(path "${destdir}${file}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing: ${path}")
      file(REMOVE "${path}")
      get_filename_component(folder "${path}" DIRECTORY)
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB left "${folder}/*")
    if(folder MATCHES "/platterly$" AND NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()

  file(REMOVE ${recorded_${index}})
  math(EXPR index "${index} + 1")
endwhile()

if(reload)
  execute_process(COMMAND "${systemctl}" daemon-reload)
endif()

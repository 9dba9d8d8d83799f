# Removes what `cmake --install` put down, by the manifests CMake leaves in
# BUILD_DIR: install_manifest.txt for a whole install and
# install_manifest_COMPONENT.txt for one component (`--component helper`).
# Run by the `uninstall` target.
#
# CMake lists a staged install's files without DESTDIR. The install records
# its DESTDIR beside each manifest (install_destdir[_COMPONENT].txt), and the
# files of a staged install are removed under that folder only, never at the
# listed paths in the real system; a manifest without that record (an
# install from before it was kept) is refused, and nothing is removed. Before the files of an install into the system go, the helper's
# socket is disabled, also when systemd is not process 1 (a container, an
# image being built), where `systemctl disable` still removes the links that
# enable it; when systemd runs the machine, the socket and service are
# stopped too. Folders named platterly left empty are removed as well.
file(GLOB manifests "${BUILD_DIR}/install_manifest.txt" "${BUILD_DIR}/install_manifest_*.txt")
if(NOT manifests)
  message(FATAL_ERROR "nothing to remove: no install_manifest.txt in ${BUILD_DIR} (nothing was installed from this build)")
endif()

# Every manifest with its record, before anything is removed.
set(records "")
foreach(manifest IN LISTS manifests)
  get_filename_component(name "${manifest}" NAME)
  string(REGEX REPLACE "^install_manifest" "install_destdir" record_name "${name}")
  set(record "${BUILD_DIR}/${record_name}")
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${manifest} has no record of where that install went (${record_name}), "
                        "so its paths may be another install's: install again from this build, "
                        "then uninstall")
  endif()
  list(APPEND records "${record}")
endforeach()

find_program(systemctl NAMES systemctl)
set(systemd_runs FALSE)
if(IS_DIRECTORY /run/systemd/system)
  set(systemd_runs TRUE)
endif()
set(reload FALSE)

foreach(manifest record IN ZIP_LISTS manifests records)
  file(READ "${record}" destdir)
  file(STRINGS "${manifest}" files)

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

  file(REMOVE "${manifest}" "${record}")
endforeach()

if(reload)
  execute_process(COMMAND "${systemctl}" daemon-reload)
endif()

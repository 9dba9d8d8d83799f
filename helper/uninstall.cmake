# Removes what `cmake --install` put down (the list install_manifest.txt in
# BUILD_DIR), after stopping and disabling the helper's socket and service
# when systemd runs this machine. Folders named platterly left empty by it
# are removed too. Run by the `uninstall` target.
file(GLOB manifests "${BUILD_DIR}/install_manifest.txt")
if(NOT manifests)
  message(FATAL_ERROR "nothing to remove: no install_manifest.txt in ${BUILD_DIR} (nothing was installed from this build)")
endif()

if(IS_DIRECTORY /run/systemd/system)
  execute_process(COMMAND systemctl disable --now io.platterly.Platterly.Helper.socket)
  execute_process(COMMAND systemctl stop io.platterly.Platterly.Helper.service)
endif()

set(files "")
foreach(manifest IN LISTS manifests)
  file(STRINGS "${manifest}" listed)
  list(APPEND files ${listed})
endforeach()
set(folders "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    get_filename_component(folder "${file}" DIRECTORY)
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

foreach(manifest IN LISTS manifests)
  file(REMOVE "${manifest}")
endforeach()

if(IS_DIRECTORY /run/systemd/system)
  execute_process(COMMAND systemctl daemon-reload)
endif()

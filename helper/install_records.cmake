# The install records of a build (install-records/*.txt), which every
# install from it reads and writes: installs into other destinations may
# run at the same time, and each drops the records of stages that have gone
# (tests stage installs by the hundred, and remove their own), so a record
# listed a moment ago may have gone when it is read. Included by the
# install script and by uninstall.cmake.

# platterly_read_install_record(<record> <out-var>): the text of the record,
# or NOTFOUND when it has gone. The record is copied first, under a name of
# this reader's own beside it, as CMake has no read that can fail; records
# are only ever replaced whole (platterly_write_install_record), so the copy
# is of one record, never of a half.
function(platterly_read_install_record record out)
  string(RANDOM LENGTH 16 own)
  get_filename_component(folder "${record}" DIRECTORY)
  set(copy "${folder}/.reading-${own}")
  file(COPY_FILE "${record}" "${copy}" RESULT copied)
  if(NOT copied EQUAL 0)
    file(REMOVE "${copy}")
    set(${out} NOTFOUND PARENT_SCOPE)
    return()
  endif()
  file(READ "${copy}" text)
  file(REMOVE "${copy}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# platterly_write_install_record(<record> <text>): puts the record down in
# one rename, from a file of this writer's own, so that no reader sees half
# of it and two writers do not mix theirs.
function(platterly_write_install_record record text)
  string(RANDOM LENGTH 16 own)
  set(new "${record}.new-${own}")
  file(WRITE "${new}" "${text}")
  file(RENAME "${new}" "${record}")
endfunction()

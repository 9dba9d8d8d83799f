// The rescue's files on disk: the map file, replaced so that it is always
// either the previous complete version or the new complete version, and the
// image file as the destination of Run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "rescue/map.h"
#include "system/system.h"

namespace platterly::rescue {

// Opens path with the open(2) flags and permissions, never following a
// symbolic link at the last path component (the open's error is returned
// unchanged), and returns the descriptor only when it is a regular file with
// exactly one hard link; otherwise it is closed and the error is
// "%s is not a plain file (it is a link or special file)". The opening never
// waits on a FIFO or device found at path: it is made non-blocking and the
// descriptor returned is blocking again.
base::Result<int> openOwnFile(const std::string& path, int flags, mode_t perm);
// The same for the file name inside the folder open as dir_fd (AT_FDCWD: the
// working folder); shown is the file's path in every error text. The folder
// is never looked up again by name, so the file is made in that very folder
// even when its path has meanwhile come to name another one.
base::Result<int> openOwnFileAt(int dir_fd, const std::string& name, const std::string& shown,
                                int flags, mode_t perm);

// Identity of a save whose new map took the old one's place and only the
// flush of the folder failed.
extern const base::Error ErrMapReplaced;

// Stores the map at map_path, in this order:
//  1. image (when given) is flushed to stable storage, so the map never
//     claims bytes the image has not kept: "saving the image: %w";
//  2. a leftover map_path + ".tmp" is removed;
//  3. that temporary file is created exclusively (openOwnFile, 0600);
//  4. the map text is written into it (with version in its first line), the
//     file is given to uid:gid (-1 each: unchanged), flushed and closed;
//  5. it is renamed onto map_path in one step;
//  6. the folder is flushed, so that the rename is kept too.
// A failure of steps 2-5 removes the temporary file and is reported as
// "saving the map: %w"; the old map file is then untouched. A failure of
// step 6 is "saving the map: sync FOLDER: …" and Is(ErrMapReplaced): the
// folder now holds the new map, though after a crash it may hold either.
base::Result<void> SaveMapFile(const std::string& map_path, const Map& m,
                               std::string_view version, system::RawWritable* image = nullptr,
                               std::int64_t uid = -1, std::int64_t gid = -1);
// SaveMapFile for the map named name in the folder open as dir_fd: the
// temporary file, its removal and the rename all happen in that folder;
// shown is the map's path in error texts.
base::Result<void> SaveMapFileAt(int dir_fd, const std::string& name, const std::string& shown,
                                 const Map& m, std::string_view version,
                                 system::RawWritable* image = nullptr, std::int64_t uid = -1,
                                 std::int64_t gid = -1);

// Reads the map file at path (not following a link at the last component,
// and only a regular file: a FIFO or device there is refused at once with
// "PATH is not a plain file (it is a link or special file)") for a disk of
// size bytes. Errors: "reading PATH: " and the open, read or ReadMap error
// ("reading /x/a.img.map: mapfile line 7: invalid area").
base::Result<Map> ReadMapFile(const std::string& path, std::int64_t size);
// ReadMapFile for the map named name in the folder open as dir_fd; shown is
// its path in error texts.
base::Result<Map> ReadMapFileAt(int dir_fd, const std::string& name, const std::string& shown,
                                std::int64_t size);

// An ordinary file (the image) as a RawWritable: positioned reads and writes
// of any size and offset through the page cache, Sync = fsync. Each write
// also starts the write-out of its bytes to the disk without waiting for it
// (sync_file_range), so that a Sync finds little left to do. It owns the
// descriptor. Errors name the path as the system words them ("write
// /x/a.img: no space left on device").
class ImageFile : public system::RawWritable {
 public:
  ImageFile(int fd, std::string path);
  ~ImageFile() override;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens an existing file read-write with openOwnFile.
  static base::Result<std::unique_ptr<ImageFile>> Open(const std::string& path);
  // The same for the file name in the folder open as dir_fd; shown is the
  // image's path, kept for error texts.
  static base::Result<std::unique_ptr<ImageFile>> OpenAt(int dir_fd, const std::string& name,
                                                         const std::string& shown);

  base::Result<void> Close() override;
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override;
  base::Result<void> Sync() override;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace platterly::rescue

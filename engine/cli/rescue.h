// The rescue command's prepared job: the disk, the image and its map file,
// and the owner they are given to. Made by App::prepareRescue, run by
// App::runRescue (app.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "disk/disk.h"
#include "rescue/files.h"
#include "rescue/map.h"

namespace platterly::cli {

// The usage line of the terminal form.
inline constexpr std::string_view kRescueUsage =
    "Usage: sudo platterly rescue <disk> <image file> [-retries N]";

// An open folder descriptor that closes itself; movable, not copyable.
class folderHandle {
 public:
  folderHandle() = default;
  explicit folderHandle(int fd) : fd_(fd) {}
  folderHandle(folderHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  folderHandle& operator=(folderHandle&& o) noexcept;
  folderHandle(const folderHandle&) = delete;
  folderHandle& operator=(const folderHandle&) = delete;
  ~folderHandle();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct rescueJob {
  disk::Disk disk;
  std::string image;    // absolute: the resolved folder joined with the file name
  std::string mapPath;  // image + ".map"
  // The image's folder, opened once: the image, the map and its temporary
  // file are made, opened and replaced relative to it, never through the
  // folder's path again, so a folder swapped for another (or for a link)
  // after the check cannot redirect the job.
  folderHandle folder;
  std::string imageName;  // the image's file name in folder
  std::string mapName;    // imageName + ".map"
  std::unique_ptr<rescue::ImageFile> img;  // open read-write; closed by runRescue
  // Why a continued image could not be opened for writing when its folder
  // is read-only (img is then empty): the run stops where a continued
  // rescue proves its folder, with the folder's way on.
  std::optional<base::Error> unwritable;
  rescue::Map m;                           // new, or read from mapPath
  bool resumed = false;                    // an existing image and map go on
  std::int64_t uid = -1;                   // -1: the owner is not changed
  std::int64_t gid = -1;
  std::string version;  // written into the map's first line

  // The save callback of the imaging: flushes the image, then replaces the
  // map file mapName in folder in one rename (via mapName + ".tmp", 0600,
  // given to uid:gid). Errors "saving the image: …" and "saving the map: …",
  // naming the files by their paths.
  base::Result<void> save(const rescue::Map& map);
};

}  // namespace platterly::cli

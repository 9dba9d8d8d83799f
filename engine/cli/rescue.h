// The rescue command's prepared job: the disk, the image and its map file,
// and the owner they are given to. Made by App::prepareRescue, run by
// App::runRescue (app.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "disk/disk.h"
#include "rescue/files.h"
#include "rescue/map.h"

namespace platterly::cli {

// The usage line of the terminal form.
inline constexpr std::string_view kRescueUsage =
    "Usage: sudo platterly rescue <disk> <image file> [-retries N]";

struct rescueJob {
  disk::Disk disk;
  std::string image;    // absolute: the resolved folder joined with the file name
  std::string mapPath;  // image + ".map"
  std::unique_ptr<rescue::ImageFile> img;  // open read-write; closed by runRescue
  rescue::Map m;                           // new, or read from mapPath
  bool resumed = false;                    // an existing image and map go on
  std::int64_t uid = -1;                   // -1: the owner is not changed
  std::int64_t gid = -1;
  std::string version;  // written into the map's first line

  // The save callback of the imaging: flushes the image, then replaces the
  // map file at mapPath in one rename (via mapPath + ".tmp", 0600, given to
  // uid:gid). Errors "saving the image: …" and "saving the map: …".
  base::Result<void> save(const rescue::Map& map);
};

}  // namespace platterly::cli

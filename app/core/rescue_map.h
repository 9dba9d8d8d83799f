// The map file a rescue keeps beside its image (the image's path followed by
// ".map", in GNU ddrescue's mapfile format), read back by the app: after a
// run that failed with a result, the page shows what this saved map holds,
// which is what the image holds and what the next run continues from, not
// what the progress events reported as read.
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "core/cell.h"

namespace platterly::app {

// As many cells as the engine's progress maps have.
inline constexpr int kRescueMapCells = 320;

// A map file larger than this is not read (the engine's maps stay far below:
// 400,000 areas are about 14 MB).
inline constexpr std::int64_t kRescueMapMaxBytes = 64 * 1024 * 1024;

// The saved map as the page draws it: its cells, or why it could not be
// read (then no cells), and the bytes it calls rescued and bad.
struct SavedRescueMap {
  std::vector<Cell> cells;
  std::optional<QString> problem;
  // False when no map file was there: nothing of any run is saved beside
  // the image, which differs from a map that holds nothing yet.
  bool found = true;
  std::int64_t rescued = 0;
  std::int64_t bad = 0;
  bool operator==(const SavedRescueMap&) const = default;
};

// The overview in `cells` cells of a mapfile's text for a disk of diskBytes
// bytes, drawn as the engine draws the maps of its progress events: a cell
// is bad when any of its bytes is bad ("-"), else damaged when any failed
// ("*" or "/"), else partial when rescued and untried bytes meet in it,
// rescued when all of it is rescued ("+"), untried otherwise.
//
// Lines that are blank or start with "#" are skipped; the first other line
// is the status line (a position, a status character, an optional pass);
// each line after it is "pos size status", numbers in decimal or with "0x"
// in hexadecimal, each area starting where the one before ended, the first
// at 0 and the last ending at diskBytes. Fails with "line N: …" for a line
// that does not read, or with a sentence when the areas do not cover the
// disk. Never a partial map.
std::expected<std::vector<Cell>, QString> SavedMapCells(QByteArrayView text, std::int64_t diskBytes,
                                                        int cells = kRescueMapCells);
// The same map with the bytes its areas call rescued ("+") and bad ("-").
std::expected<SavedRescueMap, QString> SavedMapOf(QByteArrayView text, std::int64_t diskBytes,
                                                  int cells = kRescueMapCells);

// Reads the map file at path off the main thread and answers with its
// overview (SavedMapOf). A file that does not exist holds nothing saved:
// every cell untried, and not found. Any other failure (a file that cannot be looked at or
// read, too large, not a map of this size) is the problem, in the words of
// the system or of SavedMapCells. done is called once, after this call has returned, on the
// main thread; never when context (an object of the main thread) was
// destroyed first.
void readSavedMap(const QString& path, std::int64_t diskBytes, QObject* context,
                  std::function<void(SavedRescueMap)> done);

}  // namespace platterly::app

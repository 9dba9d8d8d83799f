// The one way the app writes a file: every byte written and on the disk
// before the file takes the place of the old one, or the old one left as it
// was; and the way it reads one whole. The history files, a saved report
// or certificate, the files handed to the engine, the login item and the
// settings all go through it.
//
// The bytes go to a new file beside the target (hidden: "." and the
// target's name, cut to 200 bytes when longer, "-", a random number and
// ".tmp", so that a name of any legal length can be saved; created
// exclusively, never inherited by a child), which is written in full, synced
// and closed, each step's result checked, and then renamed over the target;
// the folder is synced last, so that the new name survives a power cut too.
// When any step fails the new file is removed again and the target is left
// byte for byte as it was (or absent, when it was). A target that is a
// symbolic link is written through it: the file it names is replaced and
// the link stays.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <optional>

namespace platterly::app {

// Why a file was not written.
struct FileWriteError {
  int code = 0;     // the system's error number (ENOSPC, EIO, …)
  QString message;  // the step, the target and the reason, as the system
                    // tells it: "write /home/ann/r.json: no space left on device"
  // The system's reason alone: "no space left on device".
  QString reason() const;
};

// Writes bytes as the whole content of the file at path. mode: the new
// file's permissions; by default those of the file it replaces, or for a
// new file the system's default (0666 less the umask). A file that is there
// but may not be written is not replaced (EACCES), as a save in place would
// fail; nor is anything that is not a regular file.
std::expected<void, FileWriteError> WriteFileAtomically(const QString& path, QByteArrayView bytes,
                                                        std::optional<mode_t> mode = std::nullopt);

// The whole content of a file, or why there is none.
struct FileBytes {
  enum class Got { bytes, missing, failed };
  Got got = Got::missing;
  QByteArray bytes;
  QString error;  // failed: the system's reason, as the C library words it
  int code = 0;   // failed: the system's error number
  struct stat st {};  // bytes: the file they were read from
};

// Reads the whole file at path with the system's calls rather than QFile,
// which tells neither a missing file from one it may not open nor a short
// read from the end: missing when neither it nor a folder it could be in
// is there; failed when it cannot be read, is no regular file, or ends
// before the size it had when it was opened (cut short under the reader).
FileBytes ReadWholeFile(const QString& path);

// The system's text of an error number in lower case, as it reads after a
// colon ("no space left on device", "input/output error").
QString SystemErrorText(int code);

}  // namespace platterly::app

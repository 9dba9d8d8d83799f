// The one way the app writes a file: every byte written and on the disk
// before the file takes the place of the old one, or the old one left as it
// was. The history files, a saved report or certificate, the files handed
// to the engine and the login item all go through it.
//
// The bytes go to a new file beside the target (hidden, created
// exclusively, never inherited by a child), which is written in full, synced
// and closed, each step's result checked, and then renamed over the target;
// the folder is synced last, so that the new name survives a power cut too.
// When any step fails the new file is removed again and the target is left
// byte for byte as it was (or absent, when it was). A target that is a
// symbolic link is written through it: the file it names is replaced and
// the link stays.
#pragma once

#include <QByteArrayView>
#include <QString>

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

// The system's text of an error number in lower case, as it reads after a
// colon ("no space left on device", "input/output error").
QString SystemErrorText(int code);

}  // namespace platterly::app

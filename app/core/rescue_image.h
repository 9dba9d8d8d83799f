// Opening the image file a rescue wrote: attached read-only as a loop device
// and its file systems mounted through udisks, so that files can be copied
// off it without root. (Showing it in its folder: core/file_manager.h.)
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <functional>

namespace platterly::app {

// The reason when udisks failed without saying why.
inline constexpr char kImageNotOpened[] = "The image could not be opened.";
// The reason when udisksctl crashed, as it does on a system bus without
// udisks (its own words would be a GLib assertion).
inline constexpr char kImageToolCrashed[] = "The image could not be opened: udisksctl crashed.";

// A program that ran to its end: the exit status (-1 when it could not be
// started or crashed) with what it wrote; for a program that could not be
// started, standardError holds the system's reason.
struct ImageProcessOutcome {
  int status = -1;
  QString standardOutput;
  QString standardError;
  bool crashed = false;
};
// Runs a program with an argument list (never a shell), its standard input
// empty, and answers once it ended.
using ImageProcessRunner = std::function<void(
    const QString& program, const QStringList& arguments, std::function<void(ImageProcessOutcome)>)>;

struct AttachOptions {
  QString udisksctl = QStringLiteral("udisksctl");  // found on the search path
  QString sysClassBlock = QStringLiteral("/sys/class/block");
  ImageProcessRunner runner;  // default: QProcess, the environment inherited
};

// Attaches the image read-only through udisks and mounts what it holds:
//
//   udisksctl loop-setup --read-only --file IMAGE   → "Mapped file IMAGE as /dev/loopN."
//   udisksctl mount --block-device /dev/loopNpM      each partition the kernel
//                                                    found, else the loop device
//
// An image that a read-only loop device holds already is not attached again:
// its file systems are only mounted (those mounted already count as such).
//
// udisks asks polkit, so a desktop user may be asked for a password; a
// volume that the desktop mounted on its own meanwhile counts as mounted.
// Succeeds (done with no error) when at least one file system is mounted.
// Fails with udisksctl's
// own message, trimmed ("Error connecting to the udisks daemon: …" when udisks
// is not running), with "The image could not be opened." when it wrote
// nothing, or with the system's reason when udisksctl cannot be started;
// when nothing could be mounted, the loop device is deleted again first.
// done is called exactly once, after this call has returned, on context's
// thread; never when context was destroyed first.
void attachImage(const QString& image, QObject* context,
                 std::function<void(std::optional<QString> error)> done,
                 AttachOptions options = {});

}  // namespace platterly::app

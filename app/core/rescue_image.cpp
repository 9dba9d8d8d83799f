#include "core/rescue_image.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace platterly::app {

namespace {

void DefaultRunner(const QString& program, const QStringList& arguments,
                   std::function<void(ImageProcessOutcome)> done) {
  auto* process = new QProcess();
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  // Both signals may come for one failed start; the first one answers.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(process, &QProcess::finished, process,
                   [process, done, answered](int status, QProcess::ExitStatus how) {
                     process->deleteLater();
                     if (std::exchange(*answered, true)) return;
                     const bool crashed = how != QProcess::NormalExit;
                     done({crashed ? -1 : status, QString::fromUtf8(process->readAllStandardOutput()),
                           QString::fromUtf8(process->readAllStandardError()), crashed});
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, program, done, answered](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     process->deleteLater();
                     if (std::exchange(*answered, true)) return;
                     done({-1, {}, program + QStringLiteral(": ") + process->errorString(), false});
                   });
  process->start();
}

// The device udisks mapped the image to, from "Mapped file PATH as
// /dev/loop0." (the path itself may hold " as ").
QString MappedDevice(const QString& output) {
  for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
    const QString text = line.trimmed();
    const qsizetype at = text.lastIndexOf(QStringLiteral(" as /dev/"));
    if (!text.startsWith(QStringLiteral("Mapped file ")) || at < 0) continue;
    QString device = text.mid(at + 4);
    if (device.endsWith(u'.')) device.chop(1);
    return device;
  }
  return {};
}

// The partitions the kernel found on the device, in their order; the device
// itself when it has none (a file system without a partition table).
QStringList Candidates(const QString& device, const QString& sysClassBlock) {
  const QString name = QFileInfo(device).fileName();
  const QDir dir(sysClassBlock + u'/' + name);
  std::vector<std::pair<int, QString>> parts;
  for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!entry.startsWith(name) || !QFileInfo::exists(dir.filePath(entry + "/partition"))) continue;
    QFile number(dir.filePath(entry + "/partition"));
    const int n = number.open(QIODevice::ReadOnly) ? number.readAll().trimmed().toInt() : 0;
    parts.emplace_back(n, QStringLiteral("/dev/") + entry);
  }
  std::sort(parts.begin(), parts.end());
  QStringList out;
  for (const auto& [n, path] : parts) out << path;
  if (out.isEmpty()) out << device;
  return out;
}

// The read-only loop device that the image is attached to already; empty
// when there is none.
QString AttachedLoop(const QString& image, const QString& sysClassBlock) {
  const QString target = QFileInfo(image).canonicalFilePath();
  if (target.isEmpty()) return {};
  const QDir dir(sysClassBlock);
  for (const QString& name : dir.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile backing(dir.filePath(name + QStringLiteral("/loop/backing_file")));
    QFile ro(dir.filePath(name + QStringLiteral("/ro")));
    if (!backing.open(QIODevice::ReadOnly) || !ro.open(QIODevice::ReadOnly)) continue;
    if (QString::fromUtf8(backing.readAll()).trimmed() == target &&
        ro.readAll().trimmed() == "1") {
      return QStringLiteral("/dev/") + name;
    }
  }
  return {};
}

QString Message(const ImageProcessOutcome& outcome) {
  if (outcome.crashed) return QString::fromLatin1(kImageToolCrashed);
  const QString text = outcome.standardError.trimmed();
  return text.isEmpty() ? QString::fromLatin1(kImageNotOpened) : text;
}

// One attempt to open an image: its steps run one after another, each on the
// answer of the one before.
class Attach : public std::enable_shared_from_this<Attach> {
 public:
  Attach(QString image, QObject* context, std::function<void(std::optional<QString>)> done,
         AttachOptions options)
      : image_(std::move(image)),
        context_(context),
        done_(std::move(done)),
        options_(std::move(options)) {
    if (!options_.runner) options_.runner = DefaultRunner;
  }

  void Start() {
    // An image that is attached already is only mounted again: a second
    // press does not pile up loop devices of one image.
    device_ = AttachedLoop(image_, options_.sysClassBlock);
    if (!device_.isEmpty()) {
      pending_ = Candidates(device_, options_.sysClassBlock);
      return MountNext(0);
    }
    attached_here_ = true;
    auto self = shared_from_this();
    Run({QStringLiteral("loop-setup"), QStringLiteral("--read-only"), QStringLiteral("--file"),
         image_},
        [self](ImageProcessOutcome outcome) { self->LoopSetUp(outcome); });
  }

 private:
  // udisks makes a new partition's object when the kernel's event for it
  // arrives, which may be a moment after the loop device's: a mount that
  // comes too early is tried again.
  static constexpr int kLookupRetries = 10;
  static constexpr int kLookupRetryMs = 300;

  void Run(const QStringList& arguments, std::function<void(ImageProcessOutcome)> next) {
    options_.runner(options_.udisksctl, arguments, std::move(next));
  }

  void Finish(const std::optional<QString>& outcome) {
    if (context_) done_(outcome);
  }

  void LoopSetUp(const ImageProcessOutcome& outcome) {
    if (outcome.status != 0) return Finish(Message(outcome));
    device_ = MappedDevice(outcome.standardOutput);
    if (device_.isEmpty()) return Finish(QString::fromLatin1(kImageNotOpened));
    pending_ = Candidates(device_, options_.sysClassBlock);
    MountNext(0);
  }

  void MountNext(int retries) {
    if (pending_.isEmpty()) return Done();
    auto self = shared_from_this();
    Run({QStringLiteral("mount"), QStringLiteral("--block-device"), pending_.front()},
        [self, retries](ImageProcessOutcome outcome) { self->Mounted(outcome, retries); });
  }

  void Mounted(const ImageProcessOutcome& outcome, int retries) {
    const bool already = outcome.standardError.contains(QStringLiteral("AlreadyMounted"));
    if (outcome.status == 0 || already) {
      ++mounted_;
    } else if (outcome.standardError.contains(QStringLiteral("Error looking up object")) &&
               retries < kLookupRetries) {
      auto self = shared_from_this();
      QTimer::singleShot(kLookupRetryMs, [self, retries] { self->MountNext(retries + 1); });
      return;
    } else if (first_error_.isEmpty()) {
      first_error_ = Message(outcome);
    }
    pending_.removeFirst();
    MountNext(0);
  }

  void Done() {
    if (mounted_ > 0 || !attached_here_) {
      if (mounted_ > 0) return Finish(std::nullopt);
      return Finish(first_error_.isEmpty() ? QString::fromLatin1(kImageNotOpened) : first_error_);
    }
    // Nothing on the image could be mounted: the loop device is of no use
    // and is given back, as a failed attach leaves nothing behind.
    auto self = shared_from_this();
    Run({QStringLiteral("loop-delete"), QStringLiteral("--block-device"), device_},
        [self](const ImageProcessOutcome&) {
          self->Finish(self->first_error_.isEmpty() ? QString::fromLatin1(kImageNotOpened)
                                                    : self->first_error_);
        });
  }

  QString image_;
  QPointer<QObject> context_;
  std::function<void(std::optional<QString>)> done_;
  AttachOptions options_;
  QString device_;
  // The loop device was set up by this attempt (not found attached), so a
  // failure gives it back.
  bool attached_here_ = false;
  QStringList pending_;
  int mounted_ = 0;
  QString first_error_;
};

}  // namespace

void attachImage(const QString& image, QObject* context,
                 std::function<void(std::optional<QString>)> done, AttachOptions options) {
  auto attach = std::make_shared<Attach>(image, context, std::move(done), std::move(options));
  // The first step starts from the event loop, so that done never runs
  // before this call has returned.
  QTimer::singleShot(0, context, [attach] { attach->Start(); });
}

}  // namespace platterly::app

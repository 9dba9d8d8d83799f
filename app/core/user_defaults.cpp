#include "core/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <expected>

#include "core/atomic_file.h"

namespace platterly::app {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "platterly.settings")

// Another instance holds the lock only while it writes the file.
constexpr std::chrono::milliseconds kLockWait(1000);

// An INI file gives every value back as text ("true", "1800"), while a value
// set in this run is kept as it was given (true, 1800.0): the two are the
// same setting.
bool Same(const QVariant& a, const QVariant& b) {
  if (a == b) return true;
  return a.isValid() && b.isValid() && a.canConvert<QString>() && b.canConvert<QString>() &&
         a.toString() == b.toString();
}

QVariantMap AllValues(QSettings& settings) {
  QVariantMap out;
  for (const QString& key : settings.allKeys()) out.insert(key, settings.value(key));
  return out;
}

// The whole file; empty when there is none. The system's error number when
// it is there but cannot be read.
std::expected<QByteArray, int> ReadFile(const QString& path) {
  FileBytes file = ReadWholeFile(path);
  if (file.got == FileBytes::Got::failed) return std::unexpected(file.code);
  return std::move(file.bytes);
}

// QSettings reads and makes the INI text on files in a private folder
// beside the settings file, each under a new name: it keeps what it once
// read of a file by the file's name, and would answer from that rather than
// from new bytes. Beside it, so that the room this takes is on the disk the
// file is written to (the system's temporary folder can be full while that
// disk has room). The folder (hidden, the owner's only) is made on first
// use, each file in it is removed once read, and the folder goes with
// everything in it when this object ends.
class IniText {
 public:
  explicit IniText(const QString& settings_path) : beside_(settings_path) {}
  ~IniText() {
    if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
  }
  IniText(const IniText&) = delete;
  IniText& operator=(const IniText&) = delete;

  // The values the text gives, as QSettings reads them; the reason when the
  // text could not be handed to it.
  std::expected<QVariantMap, QString> Read(const QByteArray& bytes) {
    // An empty file gives nothing, and needs no copy.
    if (bytes.isEmpty()) return QVariantMap();
    auto path = NewPath();
    if (!path) return std::unexpected(path.error());
    if (auto written = WriteFileAtomically(*path, bytes); !written) return std::unexpected(written.error().reason());
    QVariantMap values;
    {
      QSettings settings(*path, QSettings::IniFormat);
      values = AllValues(settings);
    }
    QFile::remove(*path);
    return values;
  }

  // The text QSettings writes for the values, when reading it back gives
  // every one of them (QSettings' own write can come out empty or cut
  // without an error); the reason when it could not be made.
  std::expected<QByteArray, QString> Make(const QVariantMap& values) {
    QByteArray bytes;
    if (!values.isEmpty()) {
      auto path = NewPath();
      if (!path) return std::unexpected(path.error());
      bool made = false;
      {
        QSettings settings(*path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
        settings.sync();
        made = settings.status() == QSettings::NoError;
      }
      std::expected<QByteArray, int> written = std::unexpected(0);
      if (made) written = ReadFile(*path);
      QFile::remove(*path);
      // QSettings tells no reason.
      if (!written) return std::unexpected(QStringLiteral("its text could not be made"));
      bytes = *written;
    }
    auto back = Read(bytes);
    if (!back) return std::unexpected(back.error());
    bool same = back->keys() == values.keys();
    for (auto it = values.begin(); same && it != values.end(); ++it) same = Same(back->value(it.key()), it.value());
    if (!same) return std::unexpected(QStringLiteral("its text could not be made"));
    return bytes;
  }

 private:
  std::expected<QString, QString> NewPath() {
    if (dir_.isEmpty()) {
      const QFileInfo file(beside_);
      QByteArray dir = QFile::encodeName(file.absolutePath() + QStringLiteral("/.") + file.fileName()) + "-XXXXXX";
      if (::mkdtemp(dir.data()) == nullptr) return std::unexpected(SystemErrorText(errno));
      dir_ = QFile::decodeName(dir);
    }
    return QDir(dir_).filePath(QStringLiteral("%1.ini").arg(++made_));
  }

  QString beside_;
  QString dir_;  // made on first use
  int made_ = 0;
};

}  // namespace

UserDefaults::UserDefaults(QSettings& settings, QObject* parent)
    : QObject(parent), path_(settings.fileName()) {
  // The user's own file as it is now; the QSettings may have read it some
  // time ago.
  const auto bytes = ReadFile(path_);
  std::optional<QVariantMap> own;
  if (bytes) {
    if (auto read = IniText(path_).Read(*bytes)) own = std::move(*read);
  }
  // What the fallback files give (QSettings without a path reads the
  // organization's and the system's files too), with the user's own above.
  const bool fallbacks = settings.fallbacksEnabled();
  settings.setFallbacksEnabled(false);
  const QVariantMap users = AllValues(settings);
  if (fallbacks) {
    settings.setFallbacksEnabled(true);
    for (const QString& key : settings.allKeys()) {
      if (!users.contains(key)) fallback_.insert(key, settings.value(key));
    }
  }
  settings.setFallbacksEnabled(fallbacks);
  values_ = own.value_or(users);
}

UserDefaults::~UserDefaults() {
  if (unwritten_.empty()) return;
  if (auto failure = Write()) {
    qCWarning(lcSettings).noquote() << "settings" << path_ << "not written:" << *failure
                                    << "– the changes of this run are lost";
  } else if (failing_) {
    qCInfo(lcSettings).noquote() << "settings" << path_ << "written again";
  }
}

void UserDefaults::Changing(const QString& key, const std::function<void()>& change) {
  const QVariant before = value(key);
  change();
  if (!Same(value(key), before)) Q_EMIT valueChanged(key);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    Changing(it.key(), [&] { registered_.insert(it.key(), it.value()); });
  }
}

QVariant UserDefaults::value(const QString& key) const {
  if (auto it = values_.find(key); it != values_.end()) return *it;
  if (auto it = fallback_.find(key); it != fallback_.end()) return *it;
  return registered_.value(key);
}

bool UserDefaults::boolValue(const QString& key) const {
  const QVariant v = value(key);
  // INI files hand back "true"/"false" as text; QVariant reads those, and
  // numbers, as Booleans.
  return v.isValid() && v.toBool();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
  Changing(key, [&] { Change(key, value); });
}

void UserDefaults::remove(const QString& key) {
  Changing(key, [&] { Change(key, std::nullopt); });
}

QMetaObject::Connection UserDefaults::observe(const QString& key, const QObject* context,
                                              std::function<void()> action) {
  return connect(this, &UserDefaults::valueChanged, context,
                 [key, action = std::move(action)](const QString& changed) {
                   if (changed == key) action();
                 });
}

void UserDefaults::Change(const QString& key, std::optional<QVariant> value) {
  if (value) {
    values_.insert(key, *value);
  } else {
    values_.remove(key);
  }
  unwritten_[key] = std::move(value);
  auto failure = Write();
  if (!failure) {
    if (failing_) qCInfo(lcSettings).noquote() << "settings" << path_ << "written again";
    failing_.reset();
    return;
  }
  // A full disk fails every write until room is made: said once.
  if (failing_ != failure) {
    qCWarning(lcSettings).noquote() << "settings" << path_ << "not written:" << *failure
                                    << "– the change is kept for the next write";
  }
  failing_ = failure;
}

std::optional<QString> UserDefaults::Write() {
  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder)) return QStringLiteral("its folder could not be made");
  // The lock QSettings takes to write the file.
  QLockFile lock(path_ + QStringLiteral(".lock"));
  errno = 0;
  if (!lock.tryLock(kLockWait)) {
    if (lock.error() == QLockFile::LockFailedError) return QStringLiteral("its lock is held by another program");
    // A full disk takes no lock file either.
    const int code = errno;
    return code != 0 ? SystemErrorText(code) : QStringLiteral("its lock could not be made");
  }
  const auto bytes = ReadFile(path_);
  if (!bytes) return QStringLiteral("it could not be read: ") + SystemErrorText(bytes.error());
  // What another instance wrote meanwhile stays; this run's changes go over
  // it.
  IniText text(path_);
  auto stored = text.Read(*bytes);
  if (!stored) return stored.error();
  QVariantMap merged = *stored;
  for (const auto& [key, value] : unwritten_) {
    if (value) {
      merged.insert(key, *value);
    } else {
      merged.remove(key);
    }
  }
  const auto ini = text.Make(merged);
  if (!ini) return ini.error();
  if (auto written = WriteFileAtomically(path_, *ini); !written) return written.error().reason();
  values_ = merged;
  unwritten_.clear();
  return std::nullopt;
}

}  // namespace platterly::app

#include "core/helper_manager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>

#include <memory>

#include "core/engine.h"

namespace platterly::app {

namespace {

QString FirstWord(const QString& text) {
  const QStringList words = text.split(u'\n');
  return words.isEmpty() ? QString() : words.front().trimmed();
}

HelperManager::State StateOf(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::notRegistered:
    case ServiceStatus::notFound:
      return HelperManager::State::notInstalled();
    case ServiceStatus::enabled:
      return HelperManager::State::ready();
    case ServiceStatus::requiresApproval:
      return HelperManager::State::needsApproval();
    case ServiceStatus::other:
      break;
  }
  return HelperManager::State::unavailable(QStringLiteral("Unknown helper state."));
}

bool Failed(const ServiceRunOutput& out) { return out.launchError || out.status != 0; }

// The sentence of a failed systemctl run.
QString FailureText(const ServiceRunOutput& out) {
  if (out.launchError) return *out.launchError;
  if (auto line = PlatterlyEngine::lastErrorLine(out.standardError)) return *line;
  return QStringLiteral("systemctl exited with status ") + QString::number(out.status) +
         QStringLiteral(".");
}

// systemctl on QProcess.
void RunSystemctl(const QStringList& arguments, std::function<void(ServiceRunOutput)> done) {
  auto* process = new QProcess();
  auto deliver = std::make_shared<std::function<void(ServiceRunOutput)>>(std::move(done));
  QObject::connect(process, &QProcess::finished, process,
                   [process, deliver](int exitCode, QProcess::ExitStatus) {
                     ServiceRunOutput out;
                     out.status = static_cast<std::int32_t>(exitCode);
                     out.standardOutput = QString::fromUtf8(process->readAllStandardOutput());
                     out.standardError = QString::fromUtf8(process->readAllStandardError());
                     process->deleteLater();
                     (*deliver)(std::move(out));
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, deliver](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     ServiceRunOutput out;
                     out.launchError = process->errorString();
                     process->deleteLater();
                     // Posted: a failed start is reported from inside start().
                     QMetaObject::invokeMethod(
                         QCoreApplication::instance(), [deliver, out] { (*deliver)(out); },
                         Qt::QueuedConnection);
                   });
  process->start(QStringLiteral("systemctl"), arguments);
}

}  // namespace

ServiceStatus ServiceStatusOf(const ServiceRunOutput& isEnabled,
                              const std::optional<ServiceRunOutput>& isActive) {
  if (isEnabled.launchError) return ServiceStatus::other;
  const QString word = FirstWord(isEnabled.standardOutput);
  if (word == u"enabled" || word == u"enabled-runtime") {
    const bool active = isActive && !isActive->launchError &&
                        FirstWord(isActive->standardOutput) == u"active";
    // Enabled but not listening: the install action's `enable --now`
    // starts it.
    return active ? ServiceStatus::enabled : ServiceStatus::notRegistered;
  }
  if (word == u"disabled") return ServiceStatus::notRegistered;
  if (word == u"masked" || word == u"masked-runtime") return ServiceStatus::requiresApproval;
  if (word == u"not-found") return ServiceStatus::notFound;
  // systemd before 253 says nothing on standard output for a unit without a
  // unit file ("Failed to get unit file state for …: No such file or
  // directory").
  if (word.isEmpty() && isEnabled.status != 0) return ServiceStatus::notFound;
  return ServiceStatus::other;
}

HelperManager::HelperManager(Scheduler& scheduler, ServiceRunner runner, VersionQuery version,
                             QObject* parent)
    : QObject(parent), runner_(runner ? std::move(runner) : ServiceRunner(RunSystemctl)) {
  if (version) {
    version_ = std::move(version);
  } else {
    version_ = [this, &scheduler](std::function<void(std::optional<QString>)> done) {
      runningHelperVersion(QString::fromLatin1(kHelperSocketPath), scheduler, this,
                           std::move(done));
    };
  }
  refresh();
}

void HelperManager::setState(const State& state) {
  if (state_ == state) return;
  state_ = state;
  Q_EMIT stateChanged();
}

void HelperManager::refresh(std::function<void()> done) {
  const QString unit = QString::fromLatin1(kHelperSocketUnit);
  QPointer<HelperManager> self(this);
  runner_({QStringLiteral("is-enabled"), unit}, [self, unit, done](ServiceRunOutput enabled) {
    if (!self) return;
    const QString word = FirstWord(enabled.standardOutput);
    if (enabled.launchError || (word != u"enabled" && word != u"enabled-runtime")) {
      self->setState(StateOf(ServiceStatusOf(enabled, std::nullopt)));
      if (done) done();
      return;
    }
    self->runner_({QStringLiteral("is-active"), unit},
                  [self, enabled, done](ServiceRunOutput active) {
                    if (!self) return;
                    self->setState(StateOf(ServiceStatusOf(enabled, active)));
                    if (done) done();
                  });
  });
}

void HelperManager::registerHelper(std::function<void()> done) {
  QPointer<HelperManager> self(this);
  runner_({QStringLiteral("enable"), QStringLiteral("--now"), QString::fromLatin1(kHelperSocketUnit)},
          [self, done](ServiceRunOutput out) {
            if (!self) return;
            if (!Failed(out)) return self->refresh(done);
            const QString why = FailureText(out);
            self->refresh([self, why, done] {
              if (self && self->state_.kind() != State::Case::needsApproval) {
                self->setState(State::unavailable(why));
              }
              if (done) done();
            });
          });
}

void HelperManager::reinstall(std::function<void()> done) {
  QPointer<HelperManager> self(this);
  runner_({QStringLiteral("disable"), QStringLiteral("--now"), QString::fromLatin1(kHelperSocketUnit)},
          [self, done](ServiceRunOutput) {
            if (self) self->registerHelper(done);
          });
}

void HelperManager::checkVersion(std::function<void()> done) {
  if (state_.kind() != State::Case::ready) {
    if (done) done();
    return;
  }
  QPointer<HelperManager> self(this);
  runningVersion([self, done](std::optional<QString> version) {
    if (!self) return;
    if (version && *version != QString::fromLatin1(helperProtocolVersion)) {
      return self->reinstall(done);
    }
    if (done) done();
  });
}

void HelperManager::runningVersion(std::function<void(std::optional<QString>)> done) {
  version_(std::move(done));
}

}  // namespace platterly::app

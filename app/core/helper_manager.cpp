/*
 * Runs systemctl to read and change the state of the helper's socket unit, and folds the answers
 * into the one state the manager publishes. Reads block the calling thread, while changes run in
 * the background and report through a callback. Every read goes through refresh(), which asks
 * about the socket's owner first and only then about the unit. Registering, reinstalling and the
 * version check all end in refresh() when they change anything, so the state follows what the
 * system reports after the change.
 */
#include "core/helper_manager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <memory>

#include "core/engine.h"

namespace platterly::app {

namespace {

// Takes the whole first line, trimmed, not just its first word: "enabled\n" gives "enabled". Empty
// output gives an empty string, which ServiceStatusOf relies on.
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

// Both parts are needed: a run that never started leaves status at its default 0, which alone
// would look like success.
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
  // The process has no parent and must free itself, so each of the two handlers calls
  // deleteLater() on it. The handlers share one callback through the shared pointer.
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
                     // Other errors are left to the finished handler; a crash, for example, emits
                     // both signals, and answering here too would call the callback twice. A
                     // failed start never emits finished, so it has to be answered here.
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

// systemctl's status answers, waited for: they read unit files and ask
// systemd nothing that takes time.
ServiceRunOutput QuerySystemctl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("systemctl"), arguments);
  ServiceRunOutput out;
  if (!process.waitForStarted(10000)) {
    out.launchError = process.errorString();
    return out;
  }
  // A program that hangs is killed and then waited for briefly, so that the local QProcess is not
  // destroyed while its child still runs. The timeout is reported as a launch error, which becomes
  // ServiceStatus::other.
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(1000);
    out.launchError = QStringLiteral("systemctl did not answer");
    return out;
  }
  out.status = static_cast<std::int32_t>(process.exitCode());
  out.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
  out.standardError = QString::fromUtf8(process.readAllStandardError());
  return out;
}

}  // namespace

// The printed word decides, not the exit status, which counts only when nothing was printed. For
// example, "masked" with status 1 is requiresApproval, empty output with status 1 is notFound, and
// "static" is other.
ServiceStatus ServiceStatusOf(const ServiceRunOutput& isEnabled,
                              const std::optional<ServiceRunOutput>& isActive) {
  if (isEnabled.launchError) return ServiceStatus::other;
  const QString word = FirstWord(isEnabled.standardOutput);
  if (word == u"enabled" || word == u"enabled-runtime") {
    // A missing or failed is-active answer counts as not active.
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

HelperManager::HelperManager(Scheduler& scheduler, QString socketPath, System system,
                             QObject* parent)
    : QObject(parent), system_(std::move(system)) {
  // Only empty members are filled, so a caller can replace some and keep the other defaults.
  if (!system_.change) system_.change = RunSystemctl;
  if (!system_.query) system_.query = QuerySystemctl;
  if (!system_.systemdRuns) {
    system_.systemdRuns = [] { return QFileInfo(QStringLiteral("/run/systemd/system")).isDir(); };
  }
  if (!system_.probe) {
    system_.probe = [socketPath] { return helperVersionNow(socketPath, kHelperProbeTimeout); };
  }
  if (!system_.refusal) {
    system_.refusal = [socketPath] {
      return helperSocketRefusal(socketPath, kHelperOwner, kHelperProbeTimeout);
    };
  }
  if (!system_.version) {
    // The scheduler is captured by reference and must outlive every version query; the path is
    // copied because the closure outlives the constructor.
    system_.version = [this, &scheduler, socketPath](std::function<void(std::optional<QString>)> done) {
      runningHelperVersion(socketPath, scheduler, this, std::move(done));
    };
  }
  refresh();
}

void HelperManager::setState(const State& state) {
  if (state_ == state) return;
  // Stored before the signal, so a slot that reads state() sees the new value.
  state_ = state;
  Q_EMIT stateChanged();
}

ServiceStatus HelperManager::status() {
  if (!system_.systemdRuns()) {
    // Nobody to ask but the helper itself.
    return system_.probe() ? ServiceStatus::enabled : ServiceStatus::notRegistered;
  }
  const QString unit = QString::fromLatin1(kHelperSocketUnit);
  ServiceRunOutput enabled = system_.query({QStringLiteral("is-enabled"), unit});
  const QString word = FirstWord(enabled.standardOutput);
  // These words must match the ones ServiceStatusOf accepts as enabled. A word added only there
  // would arrive without an is-active answer and be read as notRegistered.
  if (enabled.launchError || (word != u"enabled" && word != u"enabled-runtime")) {
    return ServiceStatusOf(enabled, std::nullopt);
  }
  return ServiceStatusOf(enabled, system_.query({QStringLiteral("is-active"), unit}));
}

void HelperManager::refresh(std::function<void()> done) {
  // A refusal settles the state by itself, and the unit is then not queried.
  if (auto refusal = system_.refusal()) {
    setState(State::unavailable(*refusal));
  } else {
    setState(StateOf(status()));
  }
  if (done) done();
}

void HelperManager::registerHelper(std::function<void()> done) {
  // The answer comes later, when the manager may already be destroyed; in that case done is not
  // called.
  QPointer<HelperManager> self(this);
  system_.change({QStringLiteral("enable"), QStringLiteral("--now"), QString::fromLatin1(kHelperSocketUnit)},
          [self, done](ServiceRunOutput out) {
            if (!self) return;
            if (!Failed(out)) return self->refresh(done);
            const QString why = FailureText(out);
            // Refreshing first tells a masked unit, which keeps needsApproval, from other
            // failures, whose text replaces whatever state was read. A disabled unit that fails to
            // enable thus passes through notInstalled before it becomes unavailable.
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
  system_.change({QStringLiteral("disable"), QStringLiteral("--now"), QString::fromLatin1(kHelperSocketUnit)},
          [self, done](ServiceRunOutput) {
            // Enabling starts only after the disable run has ended, so the two never overlap.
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
    // Any difference counts, whether the helper is older or newer. The version is not asked again
    // after the reinstall, so a helper that still differs cannot cause a loop here.
    if (version && *version != QString::fromLatin1(helperProtocolVersion)) {
      // done is handed on instead of being called here, so it runs once, after the registration.
      return self->reinstall(done);
    }
    if (done) done();
  });
}

void HelperManager::runningVersion(std::function<void(std::optional<QString>)> done) {
  system_.version(std::move(done));
}

}  // namespace platterly::app

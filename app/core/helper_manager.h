// HelperManager: the app's one observable object for the privileged helper.
// It registers the helper with the service manager, turns the service's
// status into a small state the user interface shows, asks a running helper
// for its protocol version once at start, and registers it again when the
// version does not match. It never runs the engine (HelperRunner does).
//
// On Linux the service manager is systemd and the helper is registered
// through its socket unit, io.platterly.Platterly.Helper.socket (the service
// unit is started by the socket and stopped with it):
//   status      `systemctl is-enabled UNIT`, and when enabled `systemctl
//               is-active UNIT`, waited for (both answer at once)
//   register    `systemctl enable --now UNIT` (systemd asks polkit, whose
//               agent asks the user for the administrator's password; not
//               waited for)
//   unregister  `systemctl disable --now UNIT`
// run through injectable runners. How the answers map (ServiceStatusOf):
//   enabled or enabled-runtime, and active   → enabled         → ready
//   enabled or enabled-runtime, not active   → not registered  → notInstalled
//   disabled                                 → not registered  → notInstalled
//   masked or masked-runtime                 → requires approval → needsApproval
//   not-found, or no answer and a failure    → not found       → notInstalled
//   anything else (static, linked, …, or     → other           → unavailable
//   systemctl cannot be run)                   "Unknown helper state."
// systemd has no approval step of its own; a unit masked by the
// administrator is the nearest: enabling it fails until someone with the
// right unmasks it, outside the app.
//
// On a machine that systemd does not run (/run/systemd/system is missing:
// a container, or a helper started by other means such as
// systemd-socket-activate), the helper counts as registered and enabled when
// its socket answers the version request within kHelperProbeTimeout, and as
// not registered otherwise.
//
// Either way, a program of another user than root listening at the socket
// is no helper: the state is then unavailable with HelperOwnerRefusal's
// sentence, whatever systemd says of the unit.
//
// The status is read synchronously, so the state is right as soon as the
// manager is made (and after every refresh).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/helper_client.h"
#include "core/timing.h"

namespace platterly::app {

// The helper's socket unit.
inline constexpr char kHelperSocketUnit[] = "io.platterly.Platterly.Helper.socket";

// The service manager's status of the helper.
enum class ServiceStatus { notRegistered, enabled, requiresApproval, notFound, other };

// What one run of the service manager's program gave.
struct ServiceRunOutput {
  std::optional<QString> launchError;  // the program could not be started
  std::int32_t status = 0;             // its exit status
  QString standardOutput;
  QString standardError;
};

// The status from the answers of `systemctl is-enabled` and, only when that
// said enabled, `systemctl is-active` (see the table above).
ServiceStatus ServiceStatusOf(const ServiceRunOutput& isEnabled,
                              const std::optional<ServiceRunOutput>& isActive);

class HelperManager : public QObject {
  Q_OBJECT

 public:
  class State {
   public:
    enum class Case { unavailable, notInstalled, needsApproval, ready };
    State() = default;
    // The helper cannot be used; the text says why.
    static State unavailable(QString why) { return State(Case::unavailable, std::move(why)); }
    static State notInstalled() { return State(Case::notInstalled, {}); }
    static State needsApproval() { return State(Case::needsApproval, {}); }
    static State ready() { return State(Case::ready, {}); }

    Case kind() const { return case_; }
    // The reason of unavailable; empty for the other cases.
    const QString& reason() const { return reason_; }
    // Same case, and for unavailable the same text.
    bool operator==(const State& other) const {
      return case_ == other.case_ && (case_ != Case::unavailable || reason_ == other.reason_);
    }

   private:
    State(Case c, QString reason) : case_(c), reason_(std::move(reason)) {}
    Case case_ = Case::notInstalled;
    QString reason_;
  };

  // Runs the service manager's program (systemctl) with the arguments and
  // calls done with what it gave, after the call has returned.
  using ServiceRunner =
      std::function<void(const QStringList& arguments, std::function<void(ServiceRunOutput)> done)>;
  // Runs systemctl with the arguments and waits for what it gave.
  using ServiceQuery = std::function<ServiceRunOutput(const QStringList& arguments)>;
  // Asks a running helper for its version (runningHelperVersion's contract).
  using VersionQuery = std::function<void(std::function<void(std::optional<QString>)> done)>;

  // Where the manager meets the system; every member left empty gets the
  // default.
  struct System {
    // systemctl's changes (enable, disable). Default: systemctl on QProcess.
    ServiceRunner change;
    // systemctl's status answers. Default: systemctl, waited for (10 s at
    // most).
    ServiceQuery query;
    // Whether systemd runs this machine. Default: /run/systemd/system is a
    // folder.
    std::function<bool()> systemdRuns;
    // The helper's version from its socket, waited for; none when nothing
    // answers. Default: helperVersionNow at the socket path.
    std::function<std::optional<QString>()> probe;
    // The version check's query. Default: runningHelperVersion at the
    // socket path with a 5 s limit on the scheduler.
    VersionQuery version;
    // Why the program listening at the socket is not to be used (it is not
    // root's), or none when it is or nothing listens. Default:
    // helperSocketRefusal at the socket path, waited for at most
    // kHelperProbeTimeout.
    std::function<std::optional<QString>()> refusal;
  };

  // The state starts as notInstalled and is then set by refresh(). socketPath
  // is where the helper listens (kHelperSocketPath; tests give their own).
  // The scheduler is not owned.
  explicit HelperManager(Scheduler& scheduler,
                         QString socketPath = QString::fromLatin1(kHelperSocketPath),
                         System system = {}, QObject* parent = nullptr);

  const State& state() const { return state_; }
  // Sets the state; signals only when it differs.
  void setState(const State& state);

  // Reads the service's status, waiting for it, and sets the state by the
  // mapping, or to unavailable when the socket is refused; done (optional)
  // is called after that, before refresh returns.
  void refresh(std::function<void()> done = {});
  // The service's status as refresh() reads it.
  ServiceStatus status();
  // Registers the helper, then refresh(). When registration fails: refresh(),
  // and then, unless the state is needsApproval, unavailable with the
  // failure's text (systemctl's last line on standard error).
  void registerHelper(std::function<void()> done = {});
  // Unregisters the helper (a failure is ignored), then registerHelper().
  void reinstall(std::function<void()> done = {});
  // When the state is ready: asks the helper's version and reinstalls when an
  // answer came and is not helperProtocolVersion. No answer changes nothing.
  void checkVersion(std::function<void()> done = {});
  // The running helper's version, or none.
  void runningVersion(std::function<void(std::optional<QString>)> done);

 Q_SIGNALS:
  void stateChanged();

 private:
  State state_ = State::notInstalled();
  System system_;
};

// How long the manager waits for the helper's version answer when systemd
// does not run the machine.
inline constexpr std::chrono::milliseconds kHelperProbeTimeout{2000};

}  // namespace platterly::app

// Fakes of the operation sheet's tests (app/core and app/ui): a runner whose
// streams the test drives, a completion cue that records, systemctl
// answering from a table, and the recorded engine event streams of
// testdata/app/sessions.
#pragma once

#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/activity.h"
#include "core/helper_client.h"
#include "core/helper_manager.h"
#include "core/operation_run.h"
#include "core/records.h"

namespace platterly::app::testing_fakes {

// A stream the test drives. It keeps delivering what the test emits even
// after a cancel, so that the machine's own guard is what keeps a stopped
// run from handling late events.
class FakeStream : public EventStream {
 public:
  bool isFinished() const override { return done_; }
  void cancel() override {
    if (done_) return;
    done_ = true;
    cancelled = true;
  }
  // Stopping keeps the stream going until the test ends it, as the helper
  // does until the engine has exited.
  void stop() override { stopped = true; }
  void Emit(const EngineEvent& event) { Q_EMIT received(event); }
  void End() {
    if (done_) return;
    done_ = true;
    Q_EMIT finished();
  }
  bool cancelled = false;
  bool stopped = false;

 private:
  bool done_ = false;
};

struct Runs {
  int runnersMade = 0;
  std::vector<QStringList> asked;
  std::vector<QPointer<FakeStream>> streams;

  OperationRun::RunnerFactory Factory() {
    return [this] {
      ++runnersMade;
      struct Runner : EventRunner {
        Runs* runs;
        std::unique_ptr<EventStream> events(const QStringList& arguments) override {
          runs->asked.push_back(arguments);
          auto stream = std::make_unique<FakeStream>();
          runs->streams.emplace_back(stream.get());
          return stream;
        }
      };
      auto r = std::make_unique<Runner>();
      r->runs = this;
      return r;
    };
  }
  FakeStream& last() { return *streams.back(); }
};

class FakeCue : public CompletionCue {
 public:
  std::vector<Sound> sounds;
  bool active = true;
  int attention = 0;
  void PlaySound(Sound sound) override { sounds.push_back(sound); }
  void PerformHaptic() override {}
  bool AppIsActive() override { return active; }
  void RequestAttention() override { ++attention; }
};

// systemctl answering from a table by its first word.
struct FakeSystemctl {
  std::map<QString, ServiceRunOutput> answers;
  QStringList calls;
  void Set(const char* word, const char* out, int status = 0) {
    ServiceRunOutput o;
    o.standardOutput = QString::fromUtf8(out);
    o.status = status;
    answers[QString::fromLatin1(word)] = o;
  }
  ServiceRunOutput Answer(const QStringList& args) {
    calls << args.join(u' ');
    auto it = answers.find(args.front());
    ServiceRunOutput o;
    if (it != answers.end()) {
      o = it->second;
    } else {
      o.launchError = QStringLiteral("no answer");
    }
    return o;
  }
  // The helper manager's system: systemd runs the machine, systemctl is
  // this table, and no helper answers a version request.
  HelperManager::System System() {
    HelperManager::System system;
    system.change = [this](const QStringList& args, std::function<void(ServiceRunOutput)> done) {
      done(Answer(args));
    };
    system.query = [this](const QStringList& args) { return Answer(args); };
    system.systemdRuns = [] { return true; };
    system.probe = [] { return std::optional<QString>(); };
    system.version = [](std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
    return system;
  }
};

inline std::vector<EngineEvent> Recorded(const char* name) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  std::vector<EngineEvent> events;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    auto e = engineDecoder().decode<EngineEvent>(line);
    EXPECT_TRUE(e.has_value()) << name << ": " << line.toStdString();
    if (e) events.push_back(*e);
  }
  return events;
}

inline EngineEvent Event(const char* json) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(json));
  EXPECT_TRUE(e.has_value()) << json;
  return e.value_or(EngineEvent{});
}

}  // namespace platterly::app::testing_fakes

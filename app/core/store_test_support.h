// Shared pieces of the disk store's and the monitor's tests: an engine that
// answers argument lists from a table and holds each answer until the test
// releases it, and builders of the engine's list and info documents.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <deque>
#include <map>
#include <optional>

#include "core/disk_store.h"

namespace platterly::app::testing_fakes {

class FakeEngine {
 public:
  using Output = PlatterlyEngine::Output;

  // The factory fails as when no engine is found.
  bool missing = false;
  // Every argument list run, in order.
  std::vector<QStringList> calls;

  void Answer(const QStringList& args, const QByteArray& standardOutput, int status = 0) {
    answers_[args] = Output{standardOutput, status, {}};
  }
  // The answer to every `info` run, whatever its identifiers.
  void AnswerAnyInfo(const QByteArray& standardOutput) {
    any_info_ = Output{standardOutput, 0, {}};
  }
  void Clear() {
    answers_.clear();
    any_info_.reset();
    calls.clear();
  }

  DiskStore::EngineFactory Factory() {
    return [this]() -> std::expected<DiskStore::EngineRun, PlatterlyEngine::Failure> {
      if (missing) return std::unexpected(PlatterlyEngine::Failure::notFound());
      return [this](const QStringList& args, QObject* receiver,
                    PlatterlyEngine::Done<Output> done) { Run(args, receiver, std::move(done)); };
    };
  }

  std::size_t PendingCount() const { return pending_.size(); }
  // Delivers the oldest held answer.
  void RunOne() {
    if (pending_.empty()) return;
    auto next = std::move(pending_.front());
    pending_.pop_front();
    next();
  }
  // Delivers held answers until none is left (answers may start new runs).
  void RunAll() {
    while (!pending_.empty()) RunOne();
  }

 private:
  void Run(const QStringList& args, QObject* receiver, PlatterlyEngine::Done<Output> done) {
    calls.push_back(args);
    std::expected<Output, PlatterlyEngine::Failure> out =
        std::unexpected(PlatterlyEngine::Failure::launch(QStringLiteral("no answer for ") +
                                                         args.join(u' ')));
    if (auto it = answers_.find(args); it != answers_.end()) {
      out = it->second;
    } else if (any_info_ && !args.isEmpty() && args.front() == u"info") {
      out = *any_info_;
    }
    pending_.push_back([receiver = QPointer<QObject>(receiver), done = std::move(done), out] {
      if (receiver) done(out);
    });
  }

  std::map<QStringList, Output> answers_;
  std::optional<Output> any_info_;
  std::deque<std::function<void()>> pending_;
};

inline QJsonObject DiskJson(const char* id, const char* model, qint64 size, bool internal) {
  return QJsonObject{{"id", id},     {"model", model},       {"protocol", "USB"},
                     {"size_bytes", size}, {"block_size", 512}, {"internal", internal},
                     {"kind", "ssd"}};
}

// A USB disk's facts as the engine lists them.
inline QJsonObject UsbDisk(const char* id, const char* model, qint64 size,
                           const char* product = "Stick", const char* productId = "5591",
                           const char* serial = nullptr) {
  QJsonObject usb{{"vendor", "SanDisk"},   {"product", product},       {"vendor_id", "0781"},
                  {"product_id", productId}, {"speed", "USB 3 (5 Gbit/s)"}, {"smart_over_usb", true}};
  if (serial != nullptr) usb.insert("serial", serial);
  QJsonObject d = DiskJson(id, model, size, false);
  d.insert("usb", usb);
  return d;
}

// A report of a disk; driveId null gives none; pending below 0 gives none.
inline QJsonObject ReportJson(const QJsonObject& disk, bool hasSmart,
                              const char* driveId = nullptr, const char* level = "GOOD",
                              qint64 pending = -1) {
  QJsonObject values;
  if (pending >= 0) values.insert("pending", pending);
  QJsonObject r{{"schema", 1},
                {"disk", disk},
                {"has_smart", hasSmart},
                {"health", QJsonObject{{"level", level}, {"reasons", QJsonArray()},
                                       {"notes", QJsonArray()}}},
                {"values", values},
                {"attributes", QJsonArray()},
                {"self_tests", QJsonArray()}};
  if (driveId != nullptr) r.insert("drive_id", driveId);
  return r;
}

inline QByteArray ListJson(const std::vector<QJsonObject>& disks) {
  QJsonArray a;
  for (const auto& d : disks) a.push_back(d);
  return QJsonDocument(QJsonObject{{"schema", 1}, {"disks", a}}).toJson(QJsonDocument::Compact);
}

inline QByteArray ReportsJson(const std::vector<QJsonObject>& reports) {
  QJsonArray a;
  for (const auto& r : reports) a.push_back(r);
  return QJsonDocument(QJsonObject{{"schema", 1}, {"reports", a}})
      .toJson(QJsonDocument::Compact);
}

inline Report DecodeReport(const QJsonObject& report) {
  return engineDecoder()
      .decode<Report>(QJsonDocument(report).toJson(QJsonDocument::Compact))
      .value();
}

}  // namespace platterly::app::testing_fakes

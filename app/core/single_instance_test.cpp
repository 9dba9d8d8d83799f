/*
 * Exercises the instance socket end to end within one process. While a server is live, the client
 * or second launch blocks on a worker thread and the test thread pumps the event loop, where
 * requests are accepted and answered. Each test has its socket in its own temporary folder, so
 * they cannot meet.
 */
#include "core/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace platterly::app {
namespace {

// Runs a blocking Send on another thread while this one serves.
std::optional<QByteArray> SendServed(const QString& path, const QByteArray& request) {
  auto result = std::async(std::launch::async, [&] { return SingleInstance::Send(path, request, 3000); });
  // Without this pumping the server would never read the request, and Send would give up with an
  // empty answer.
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    QCoreApplication::processEvents();
  }
  return result.get();
}

TEST(SingleInstance, SecondLaunchReachesTheFirstAndIsTurnedAway) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("app.sock"));
  SingleInstance first(path);
  QByteArrayList seen;
  // Runs on this thread inside processEvents, so seen needs no lock.
  first.onRequest = [&](const QByteArray& request) {
    seen << request;
    return QByteArray("ok ") + request;
  };
  ASSERT_TRUE(first.Listen());

  EXPECT_EQ(SendServed(path, "raise"), QByteArray("ok raise"));
  EXPECT_EQ(seen, QByteArrayList{"raise"});

  // A second instance finds the first one answering.
  auto second = std::async(std::launch::async, [&] { return SingleInstance(path).Listen(); });
  while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    QCoreApplication::processEvents();
  }
  // Listen returns at its probe, before removeServer, so the first instance keeps its socket.
  EXPECT_FALSE(second.get());
}

TEST(SingleInstance, NobodyListeningAndLeftoverSocketFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("app.sock"));
  EXPECT_EQ(SingleInstance::Send(path, "raise", 200), std::nullopt);
  // A file left behind by a crashed instance is taken over.
  QFile stale(path);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance instance(path);
  EXPECT_TRUE(instance.Listen());
  EXPECT_EQ(SendServed(path, "status"), QByteArray("")) << "no handler answers an empty line";
}

TEST(SingleInstance, OversizedRequestIsRefusedUnanswered) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("app.sock"));
  SingleInstance instance(path);
  bool called = false;
  instance.onRequest = [&](const QByteArray&) {
    called = true;
    return QByteArray("x");
  };
  ASSERT_TRUE(instance.Listen());
  const auto answer = SendServed(path, QByteArray(5000, 'a'));
  EXPECT_FALSE(called);
  // 5000 bytes exceed the 4096 limit, so the server aborts. Send had connected, hence an empty
  // answer rather than nullopt, which would show as "none".
  EXPECT_EQ(answer.value_or("none"), QByteArray(""));
}

}  // namespace
}  // namespace platterly::app

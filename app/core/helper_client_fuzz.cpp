// libFuzzer entry over the app's side of the helper's wire, checked against
// the helper's own reader: any bytes as a line from the helper must be read
// alike by both (the app's ParseHelperMessage and the helper's
// ParseMessage), and a run request the app writes for any arguments must
// reach the helper with exactly those arguments. The input is the line, and
// cut at NUL bytes the arguments. Built only with -DPLATTERLY_FUZZ=ON
// (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/helper_client.h"
#include "core/records.h"
#include "helper/protocol.h"
#include "testing/fuzz/check.h"

namespace {

namespace app = platterly::app;
namespace helper = platterly::helper;

using platterly::fuzz::Check;

// The two readers' results say the same.
bool Same(const app::HelperMessage& a, const helper::Message& h) {
  if (const auto* run = std::get_if<helper::RunReply>(&h)) {
    return a.kind == app::HelperMessage::Kind::run &&
           a.error.has_value() == run->error.has_value() &&
           (!run->error || a.error->toStdString() == *run->error);
  }
  if (const auto* version = std::get_if<helper::VersionReply>(&h)) {
    return a.kind == app::HelperMessage::Kind::version && a.version.toStdString() == version->version;
  }
  if (const auto* receive = std::get_if<helper::Receive>(&h)) {
    return a.kind == app::HelperMessage::Kind::receive && a.line.toStdString() == receive->line;
  }
  return a.kind == app::HelperMessage::Kind::finished && a.status == std::get<helper::Finished>(h).status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto mine = app::ParseHelperMessage(QByteArrayView(data, static_cast<qsizetype>(size)));
  const auto theirs = helper::ParseMessage(line);
  Check(mine.has_value() == theirs.has_value());
  if (mine && theirs) {
    Check(Same(*mine, *theirs));
    if (mine->kind == app::HelperMessage::Kind::receive)
      (void)app::engineDecoder().decode<app::EngineEvent>(mine->line);
  }

  // The arguments of a run request, as the app holds them (UTF-16 text).
  QStringList arguments;
  std::string_view rest = line;
  for (;;) {
    const std::size_t nul = rest.find('\0');
    const std::string_view arg = rest.substr(0, nul);
    arguments << QString::fromUtf8(arg.data(), static_cast<qsizetype>(arg.size()));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  const QByteArray wire = app::EncodeRunRequest(arguments);
  Check(wire.endsWith('\n') && wire.count('\n') == 1);
  auto request = helper::ParseRequest(std::string_view(wire.constData(), static_cast<std::size_t>(wire.size() - 1)));
  Check(request.has_value());
  const auto* run = std::get_if<helper::RunRequest>(&*request);
  Check(run != nullptr && static_cast<qsizetype>(run->arguments.size()) == arguments.size());
  for (qsizetype i = 0; i < arguments.size(); ++i)
    Check(run->arguments[static_cast<std::size_t>(i)] == arguments[i].toStdString());
  return 0;
}

// libFuzzer entry over the cloud service's answers. The first input byte
// picks the HTTP status (200, 201, 404, 429, 500 or the byte itself), the
// rest is the body; the answer is read by every decoder and given to every
// call of the client. Whatever the client returns, record or error, must
// carry no control character and no invalid UTF-8 from the server, and a
// stored upload must name the digest of the bytes sent.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "cloud/client.h"
#include "cloud/http.h"
#include "cloud/records.h"
#include "testing/fuzz/check.h"

namespace {

namespace cloud = platterly::cloud;
namespace base = platterly::base;

using platterly::fuzz::Check;
using platterly::fuzz::CleanText;

void CheckAll(std::initializer_list<const std::string*> texts) {
  for (const std::string* s : texts) Check(CleanText(*s));
}

class Answer : public cloud::HTTPClient {
 public:
  Answer(int status, std::string body) : status_(status), body_(std::move(body)) {}
  base::Result<cloud::HTTPResponse> Do(const base::Context&, const cloud::HTTPRequest& req) override {
    return cloud::HTTPResponse{status_, body_.substr(0, req.max_body_bytes)};
  }

 private:
  int status_;
  std::string body_;
};

template <typename T>
void CheckError(const base::Result<T>& r) {
  if (!r) Check(CleanText(r.error().Message()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The decoders keep texts as sent; they only must not fail badly.
  (void)cloud::DecodeUploadResult(body);
  (void)cloud::DecodeErasureResult(body);
  (void)cloud::DecodeReport(body);
  (void)cloud::DecodeHistory(body);
  (void)cloud::DecodeLimited(body);
  (void)cloud::DecodeErrorText(body);

  static constexpr int kStatus[] = {200, 201, 404, 429, 500};
  const int status = data[0] < 5 ? kStatus[data[0]] : data[0];
  const cloud::Client client =
      cloud::New("https://cloud.example", "platterly-fuzz", std::make_shared<Answer>(status, std::string(body)));
  const base::Context ctx;
  constexpr std::string_view kSent = R"({"schema":1})";

  auto up = client.Upload(ctx, kSent);
  CheckError(up);
  if (up) {
    CheckAll({&up->ID, &up->URL, &up->DriveID, &up->DriveURL, &up->SHA256, &up->CreatedAt,
              &up->Drive.FirstSeen});
    for (const std::string& f : up->Flags) Check(CleanText(f));
    Check(!up->ID.empty());
    if (!up->Limited) Check(up->SHA256 == cloud::SHA256Hex(kSent));
  }
  auto erasure = client.UploadErasure(ctx, kSent);
  CheckError(erasure);
  if (erasure) {
    CheckAll({&erasure->ID, &erasure->URL, &erasure->DriveID, &erasure->DriveURL, &erasure->SHA256,
              &erasure->CreatedAt, &erasure->Result});
    Check(erasure->SHA256 == cloud::SHA256Hex(kSent));
  }
  auto report = client.GetReport(ctx, "RP-00001-AAAAA");
  CheckError(report);
  if (report) {
    const cloud::Report& r = *report;
    CheckAll({&r.ID, &r.DriveID, &r.CreatedAt, &r.Drive.Model, &r.Drive.Serial, &r.Drive.Firmware,
              &r.Drive.Protocol, &r.Drive.Transport, &r.Summary.Health, &r.Source, &r.SHA256,
              &r.Links.Page, &r.Links.Raw, &r.Links.Drive, &r.Links.History});
    for (const std::string& f : r.Flags) Check(CleanText(f));
  }
  for (auto history : {client.DriveByID(ctx, "DR-ABCDE-FGHJK"), client.DriveByModelSerial(ctx, "M", "S")}) {
    CheckError(history);
    if (!history) continue;
    CheckAll({&history->DriveID, &history->URL, &history->Model, &history->Serial});
    for (const cloud::HistoryReport& r : history->Reports) {
      CheckAll({&r.ID, &r.CreatedAt, &r.Health});
      for (const std::string& f : r.Flags) Check(CleanText(f));
      if (r.ReadTest) Check(CleanText(*r.ReadTest));
    }
  }
  return 0;
}

// libFuzzer entry over the PDF writer: the input is the coloured body (its
// first line also the title). Whatever the text, the file is 7-bit after its
// header and its cross-reference table points at its objects.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf = platterly::pdf;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string_view title = body.substr(0, body.find('\n'));
  const std::string out = pdf::Render(title, {std::string(title)}, title, title, title,
                                      std::chrono::system_clock::time_point{}, body);
  Check(out.starts_with("%PDF-1.4\n"));
  Check(out.ends_with("%%EOF\n"));
  for (std::size_t i = 15; i < out.size(); ++i) Check(static_cast<unsigned char>(out[i]) < 128);
  // startxref names the offset of "xref".
  const std::size_t sx = out.rfind("startxref\n");
  Check(sx != std::string::npos);
  const std::size_t xref = std::stoul(out.substr(sx + 10));
  Check(out.compare(xref, 5, "xref\n") == 0);

  // A line that fits is one row; the rows of a longer one fit the width.
  for (const pdf::line& l : pdf::parseANSI(body)) {
    const auto rows = pdf::wrap(l);
    if (platterly::base::RuneCount(l.plain()) <= pdf::kBodyWidth) {
      Check(rows.size() == 1);
      continue;
    }
    for (const auto& row : rows) {
      std::size_t n = 0;
      for (const pdf::span& s : row) n += platterly::base::RuneCount(s.text);
      Check(n <= pdf::kBodyWidth);
    }
  }
  return 0;
}

// The updater's checks that need no server: addresses, signature,
// checksum listings, Base64, release dates and the app's copy.
#include <gtest/gtest.h>

#include "base/text.h"
#include "update/crypto.h"
#include "update/feed_test.h"
#include "update/rfc3339.h"
#include "update/updater.h"

namespace platterly::update {
namespace {

std::string Message(const std::optional<base::Error>& e) { return e ? e->Message() : ""; }

TEST(ChecksTest, Origin) {
  struct Case {
    const char* what;
    std::string base;
    std::string want;  // "" accepted
  };
  const Case cases[] = {
      {"https", "https://releases.example.com/platterly", ""},
      {"http to 127.0.0.1 with port", "http://127.0.0.1:8080/rel", ""},
      {"http to 127.0.0.1 without port", "http://127.0.0.1", ""},
      {"http to localhost", "http://localhost:9/rel", ""},
      {"http to another loopback address", "http://127.8.9.10/x", ""},
      {"http to ::1", "http://[::1]:80/x", ""},
      {"scheme in capitals", "HTTPS://releases.example.com", ""},
      {"http to another host", "http://releases.example.com",
       "release URL must use HTTPS: http://releases.example.com"},
      {"http to a name that only starts like loopback", "http://127.0.0.1.example.com/",
       "release URL must use HTTPS: http://127.0.0.1.example.com/"},
      {"http to localhost as a subdomain", "http://localhost.example.com",
       "release URL must use HTTPS: http://localhost.example.com"},
      {"other scheme", "ftp://127.0.0.1/x", "release URL must use HTTPS: ftp://127.0.0.1/x"},
      {"credentials are not shown", "http://u:s3cret@releases.example.com",
       "release URL must use HTTPS: http://***@releases.example.com"},
      {"no host", "https:///releases", "invalid release URL \"https:///releases\""},
      {"no scheme", "releases.example.com/x", "invalid release URL \"releases.example.com/x\""},
      {"not a port", "https://h:x/", "invalid release URL \"https://h:x/\""},
      // Everything before the last "@" may be a password: it is not shown.
      {"backslash in host", "http://127.0.0.1\\@evil.example/",
       "invalid release URL \"http://***@evil.example/\""},
      {"empty", "", "invalid release URL \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Message(checkOrigin(c.base)), c.want);
  }
}

TEST(ChecksTest, AssetAddress) {
  const std::string base = "https://dl.example.com/platterly";
  const std::string outside = " is outside /platterly/v1.5.0/ – refusing to update";
  struct Case {
    const char* what;
    std::string address;
    std::string want;  // "" accepted
  };
  const Case cases[] = {
      {"in the version folder", base + "/v1.5.0/platterly_linux_amd64", ""},
      {"checksums", base + "/v1.5.0/checksums.txt", ""},
      {"another port of the same host name", "https://dl.example.com:8443/platterly/v1.5.0/checksums.txt",
       "download URL https://dl.example.com:8443/platterly/v1.5.0/checksums.txt is not on "
       "https://dl.example.com – refusing to update"},
      {"another scheme", "http://dl.example.com/platterly/v1.5.0/x",
       "download URL http://dl.example.com/platterly/v1.5.0/x is not on https://dl.example.com – "
       "refusing to update"},
      {"another host", "https://evil.example/platterly/v1.5.0/x",
       "download URL https://evil.example/platterly/v1.5.0/x is not on https://dl.example.com – "
       "refusing to update"},
      {"subfolder", base + "/v1.5.0/sub/x", "download URL " + base + "/v1.5.0/sub/x" + outside},
      {"credentials of another host are not shown", "https://u:s3cret@evil.example/platterly/v1.5.0/x",
       "download URL https://***@evil.example/platterly/v1.5.0/x is not on https://dl.example.com – "
       "refusing to update"},
      {"escaped slash", base + "/v1.5.0/a%2Fb", "download URL " + base + "/v1.5.0/a%2Fb" + outside},
      {"backslash", base + "/v1.5.0/a%5Cb", "download URL " + base + "/v1.5.0/a%5Cb" + outside},
      {"query", base + "/v1.5.0/x?y=1", "download URL " + base + "/v1.5.0/x?y=1" + outside},
      {"empty query", base + "/v1.5.0/x?", "download URL " + base + "/v1.5.0/x?" + outside},
      {"fragment", base + "/v1.5.0/x#y", "download URL " + base + "/v1.5.0/x#y" + outside},
      {"another version's folder", base + "/v1.4.9/x", "download URL " + base + "/v1.4.9/x" + outside},
      {"the folder itself", base + "/v1.5.0/", "download URL " + base + "/v1.5.0/" + outside},
      {"parent by dot segment", base + "/v1.5.0/..", "download URL " + base + "/v1.5.0/.." + outside},
      {"a folder that only starts with the version", base + "/v1.5.0x/y",
       "download URL " + base + "/v1.5.0x/y" + outside},
      {"bad escape", base + "/v1.5.0/%zz", "invalid download URL \"" + base + "/v1.5.0/%zz\""},
      {"control character", base + "/v1.5.0/a\nb", "invalid download URL \"" + base + "/v1.5.0/a\\nb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Message(checkAssetURL(base + "/", "v1.5.0", c.address)), c.want);
  }
  EXPECT_EQ(Message(checkAssetURL("http://example.com", "v1.5.0", "http://example.com/v1.5.0/x")),
            "release URL must use HTTPS: http://example.com");
}

TEST(ChecksTest, Signature) {
  testfeed::KeyPair keys;
  const std::string sums = "0123  platterly_linux_amd64\n";
  const std::string sig = testfeed::EncodeBase64(keys.Sign(sums));
  std::string flipped = keys.Sign(sums);
  flipped[10] ^= 0x01;
  const std::string invalid = "signature of checksums.txt is INVALID – refusing to update";
  const std::string bad_key = "embedded release key is invalid";
  struct Case {
    const char* what;
    std::string key, checksums, signature, want;
  };
  const Case cases[] = {
      {"signature with a final line break", keys.PublicBase64(), sums, sig + "\r\n", ""},
      {"key with white space around it", "  " + keys.PublicBase64() + "\n", sums, sig, ""},
      {"signature in lines, as openssl base64 writes it", keys.PublicBase64(), sums,
       testfeed::WrappedBase64(keys.Sign(sums)), ""},
      {"signature in lines ended by CR LF, with blanks and tabs", keys.PublicBase64(), sums,
       sig.substr(0, 30) + "\r\n" + sig.substr(30, 30) + " \t" + sig.substr(60) + "\r\n", ""},
      {"key in two lines", keys.PublicBase64().substr(0, 20) + "\n" + keys.PublicBase64().substr(20), sums,
       sig, ""},
      {"signature wrapped inside its padding", keys.PublicBase64(), sums,
       sig.substr(0, sig.size() - 1) + "\n=", ""},
      {"a character outside Base64 inside", keys.PublicBase64(), sums, sig.substr(0, 40) + "." + sig.substr(40),
       invalid},
      {"a no-break space, which is no ASCII white space", keys.PublicBase64(), sums,
       sig.substr(0, 40) + "\u00a0" + sig.substr(40), invalid},
      {"one changed byte of the signature", keys.PublicBase64(), sums, testfeed::EncodeBase64(flipped), invalid},
      {"checksums changed after signing", keys.PublicBase64(), sums + "\n", sig, invalid},
      {"another key", testfeed::KeyPair().PublicBase64(), sums, sig, invalid},
      {"signature not Base64", keys.PublicBase64(), sums, "not base64!", invalid},
      {"signature too short", keys.PublicBase64(), sums, testfeed::EncodeBase64(keys.Sign(sums).substr(0, 63)),
       invalid},
      {"empty signature", keys.PublicBase64(), sums, "", invalid},
      {"key of 31 bytes", testfeed::EncodeBase64(std::string(31, 'k')), sums, sig, bad_key},
      {"key not Base64", "????", sums, sig, bad_key},
      {"no key built in", "", sums, sig, bad_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Message(VerifyChecksums(c.key, c.checksums, c.signature)), c.want);
  }
  // The key the build sets by default is a well-formed key.
  EXPECT_EQ(BuiltInPublicKey().size(), 44u);
  EXPECT_EQ(Message(VerifyChecksums(BuiltInPublicKey(), sums, sig)), invalid);
}

TEST(ChecksTest, Base64IsStrict) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no padding needed", "YWJj", "abc"},
      {"one pad", "YWI=", "ab"},
      {"two pads", "YQ==", "a"},
      {"empty", "", ""},
      {"all alphabet characters", "+/+/", "\xfb\xff\xbf"},
      {"missing padding", "YQ", std::nullopt},
      {"pad inside", "YQ==YWJj", std::nullopt},
      {"line break inside", "YW\nJj", std::nullopt},
      {"URL alphabet", "-_-_", std::nullopt},
      {"unused bits set", "YR==", std::nullopt},
      {"three pads", "Y===", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeBase64(c.text), c.want);
  }
}

TEST(ChecksTest, ChecksumListing) {
  const std::string a(64, 'a'), b(64, 'b'), upper(64, 'C');
  struct Case {
    const char* what;
    std::string listing;
    std::string want;  // the checksum, or the error text
  };
  const Case cases[] = {
      {"two spaces as sha256sum writes", a + "  platterly\n", a},
      {"tab and carriage return", a + "\tplatterly\r\n", a},
      {"upper case made lower", upper + " platterly", std::string(64, 'c')},
      {"listed twice: the first counts", a + "  platterly\n" + b + "  platterly\n", a},
      {"three fields never match", a + "  platterly extra\n" + b + "  platterly\n", b},
      {"binary-mode star does not match", a + " *platterly\n", "platterly is not listed in checksums.txt"},
      {"other names only", a + "  platterly.sig\n" + b + "  xplatterly\n",
       "platterly is not listed in checksums.txt"},
      {"a line over 64 KiB ends the reading", std::string(70000, 'x') + "\n" + a + "  platterly\n",
       "platterly is not listed in checksums.txt"},
      {"empty", "", "platterly is not listed in checksums.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ChecksumFor(c.listing, "platterly");
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
}

TEST(ChecksTest, ReleaseDates) {
  struct Case {
    const char* what;
    std::string text;
    std::string date;    // "" when refused
    std::string format;  // written back
  };
  const Case cases[] = {
      {"UTC", "2026-03-04T10:00:00Z", "2026-03-04", "2026-03-04T10:00:00Z"},
      {"date in the writer's own offset", "2026-03-04T23:30:00-05:00", "2026-03-04", "2026-03-04T23:30:00-05:00"},
      {"east of UTC before midnight there", "2026-03-05T00:30:00+02:00", "2026-03-05", "2026-03-05T00:30:00+02:00"},
      {"fraction kept without trailing zeros", "2026-03-04T10:00:00.120Z", "2026-03-04", "2026-03-04T10:00:00.12Z"},
      {"leap day", "2024-02-29T00:00:00Z", "2024-02-29", "2024-02-29T00:00:00Z"},
      {"Go's zero time", "0001-01-01T00:00:00Z", "0001-01-01", "0001-01-01T00:00:00Z"},
      {"no such day", "2026-02-29T00:00:00Z", "", ""},
      {"hour 24", "2026-03-04T24:00:00Z", "", ""},
      {"no offset", "2026-03-04T10:00:00", "", ""},
      {"date only", "2026-03-04", "", ""},
      {"ten fraction digits", "2026-03-04T10:00:00.1234567890Z", "", ""},
      {"blank instead of T", "2026-03-04 10:00:00Z", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = ParseRFC3339(c.text);
    if (c.date.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Message(), "cannot parse " + base::Quote(c.text) + " as RFC 3339 time");
      continue;
    }
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(t->Date(), c.date);
    EXPECT_EQ(t->Format(), c.format);
  }
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().Date(), "0001-01-01");
}

TEST(ChecksTest, AppCopy) {
  struct Case {
    const char* what;
    std::string path, want;
  };
  const Case cases[] = {
      {"engine inside the app folder", "/opt/Platterly.app/Contents/Helpers/platterly", "/opt/Platterly.app"},
      {"app folder in a home folder", "/home/ann/Apps/My Platterly.app/Contents/Helpers/platterly",
       "/home/ann/Apps/My Platterly.app"},
      {"app folder at the root", "/Platterly.app/Contents/Helpers/platterly", "/Platterly.app"},
      {"installed on its own", "/usr/local/bin/platterly", ""},
      {"Helpers not inside Contents", "/opt/Platterly.app/Helpers/platterly", ""},
      {"bundle name without .app", "/opt/Platterly/Contents/Helpers/platterly", ""},
      {"engine one level deeper", "/opt/Platterly.app/Contents/Helpers/bin/platterly", ""},
      {"case matters", "/opt/Platterly.app/contents/helpers/platterly", ""},
      {"unknown path", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AppBundle(c.path), c.want);
  }
}

}  // namespace
}  // namespace platterly::update

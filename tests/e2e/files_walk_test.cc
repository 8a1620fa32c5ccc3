// A file goes up to the file service with its MD5, is described and comes back whole; a name
// that leads out of its folder and a wrong MD5 are refused.
#include <fmt/format.h>
#include <openssl/evp.h>

#include "e2e/local_stack.h"

namespace ubff {
namespace {

using e2e::Headers;
using testsupport::HttpClient;

using FilesWalk = e2e::LocalStack;

// The lower-case hex MD5 made here is used in three ways: as the header of a good upload, as the
// digest the file's description must report, and, taken over other data, as one that cannot match.
// The walk sends the same body through one lambda each time, so a refused upload differs from the
// accepted one only in its file name or digest.
std::string Md5Hex(const std::string& data) {
  unsigned char d[16];
  EVP_Digest(data.data(), data.size(), d, nullptr, EVP_md5(), nullptr);
  std::string hex;
  // The width of two keeps a small byte's leading zero: 0x0a gives "0a", so 16 bytes give 32
  // characters.
  for (unsigned char c : d) hex += fmt::format("{:02x}", c);
  return hex;
}

TEST_F(FilesWalk, AFileGoesUpAndComesBack) {
  HttpClient c(static_cast<uint16_t>(api_port_));
  std::string content = "name,dept\n";
  for (int i = 0; i < 5000; ++i) content += fmt::format("user{},R&D\n", i);  // many upload messages
  auto upload = [&](const std::string& filename, const std::string& md5) {
    auto a = c.Request("POST", "/v2/file/upload-file",
                       {{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"Accept-Language", "en"}, {"source", "import_export"},
                        {"filename", filename}, {"Content-MD5", md5}, {"Content-Type", "text/csv"}},
                       content);
    // A request without an answer becomes JSON null, on which the callers' at("code") throws and
    // so ends the test.
    return a ? e2e::Json(a->body) : boost::json::value(nullptr);
  };

  auto up = upload("users.csv", Md5Hex(content));
  ASSERT_EQ(up.at("code"), 200) << boost::json::serialize(up);
  const std::string uri(up.at("data").at("uri").as_string());

  auto info = Send(c, "POST", "/v2/file/get-file", {{"uri", uri}});
  EXPECT_EQ(info.at("data"), e2e::Json(fmt::format(R"({{"md5":"{}","size":{}}})", Md5Hex(content), content.size())));

  auto down = c.Request("GET", "/v2/file/download-file?uri=" + uri, {{"X-Wuvo-Req-From", "BS-AdminPlatform"}});
  ASSERT_TRUE(down);
  EXPECT_EQ(down->Header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(down->complete);
  EXPECT_EQ(down->body, content);

  // The escapes spell "../", and the MD5 is left empty so that no digest mismatch can explain the
  // refusal.
  EXPECT_EQ(upload("%2e%2e%2fusers.csv", ""), e2e::Json(R"({"code":30207,"message":"filename is invalid","data":null})"));
  EXPECT_EQ(upload("users.csv", Md5Hex("other")).at("code"), 30209);
  auto missing = c.Request("GET", "/v2/file/download-file?uri=0123456789abcdef0123456789abcdef",
                           {{"X-Wuvo-Req-From", "BS-AdminPlatform"}, {"Accept-Language", "en"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(e2e::Json(missing->body), e2e::Json(R"({"code":30201,"message":"file not found","data":null})"));
}

}  // namespace
}  // namespace ubff

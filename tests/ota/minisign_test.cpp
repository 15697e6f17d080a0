#include "ota/minisign.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "ota/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

using testing::MinisignSigner;
using testing::TempDir;

MinisignPublicKey key_of(const MinisignSigner& signer) {
  return read_minisign_public_key(signer.public_key_file()).value();
}
MinisignSignature signature_of(const std::string& text) { return read_minisign_signature(text).value(); }

TEST(MinisignTest, PrehashedAndLegacySignaturesVerify) {
  const MinisignSigner signer;
  const std::string manifest = R"({"build":8,"abi":1})";
  for (bool prehashed : {true, false}) {
    const auto signature = signature_of(signer.sign(manifest, prehashed));
    EXPECT_EQ(signature.prehashed, prehashed);
    EXPECT_TRUE(minisign_verify(key_of(signer), signature, manifest));
  }
}

TEST(MinisignTest, ADigestHashedPieceByPieceVerifiesAPrehashedSignatureOnly) {
  const MinisignSigner signer;
  const std::string installer(300000, 'i');
  Blake2b512 hash;
  for (std::size_t at = 0; at < installer.size(); at += 16384)
    hash.update(std::string_view(installer).substr(at, 16384));
  const auto digest = hash.finish();
  ASSERT_TRUE(digest);
  EXPECT_FALSE(hash.finish());  // a finished hash answers nothing more
  EXPECT_TRUE(minisign_verify_prehashed(key_of(signer), signature_of(signer.sign(installer)), *digest));
  EXPECT_FALSE(minisign_verify_prehashed(key_of(signer), signature_of(signer.sign(installer + "x")), *digest));
  EXPECT_FALSE(minisign_verify_prehashed(key_of(signer), signature_of(signer.sign(installer, false)), *digest));
}

TEST(MinisignTest, RefusesChangedBytesOtherKeysAndChangedTrustedComments) {
  const MinisignSigner signer, other;
  const std::string manifest = R"({"build":8,"abi":1})";
  const auto key = key_of(signer);
  EXPECT_FALSE(minisign_verify(key, signature_of(signer.sign(manifest)), manifest + " "));
  EXPECT_FALSE(minisign_verify(key, signature_of(other.sign(manifest)), manifest));
  // Same key id, another key: the signature itself must fail.
  auto forged_key = key_of(other);
  forged_key.key_id = key.key_id;
  EXPECT_FALSE(minisign_verify(forged_key, signature_of(signer.sign(manifest)), manifest));
  auto signature = signature_of(signer.sign(manifest));
  signature.trusted_comment += "x";
  EXPECT_FALSE(minisign_verify(key, signature, manifest));
}

TEST(MinisignTest, MalformedFilesAnswerTheVerifierTexts) {
  const MinisignSigner signer;
  const std::string good = signer.sign("x");
  std::istringstream lines(good);
  std::string untrusted, sig_line, trusted, global;
  std::getline(lines, untrusted);
  std::getline(lines, sig_line);
  std::getline(lines, trusted);
  std::getline(lines, global);
  auto sig_bytes = decode_base64_canonical(sig_line).value();
  sig_bytes[0] = 'X';
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {untrusted + "\n" + sig_line + "\n" + global + "\n", kMinisignEncodingError},             // no trusted comment
      {untrusted + "\n" + sig_line + "\n", kMinisignEncodingError},                             // lines missing
      {untrusted + "\n" + sig_line + "!\n" + trusted + "\n" + global, kMinisignEncodingError},  // bad base64
      {untrusted + "\n" + sig_line.substr(4) + "\n" + trusted + "\n" + global, kMinisignEncodingError},  // length
      {untrusted + "\n" + encode_base64(sig_bytes) + "\n" + trusted + "\n" + global, kMinisignAlgorithmError},
  };
  for (const auto& c : cases) {
    const auto read = read_minisign_signature(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().display_text(), c.error) << c.text;
  }
  EXPECT_EQ(read_minisign_public_key("untrusted comment: only\n").error().display_text(), kMinisignEncodingError);
  EXPECT_EQ(read_minisign_public_key("c\n" + encode_base64("XY" + std::string(40, 'k'))).error().display_text(),
            kMinisignAlgorithmError);
}

TEST(Base64Test, OnlyCanonicalTextsDecode) {
  EXPECT_EQ(decode_base64_canonical("TWE="), "Ma");
  EXPECT_EQ(decode_base64_canonical("TWFu"), "Man");
  EXPECT_EQ(decode_base64_canonical(""), "");
  for (const char* bad : {"TWE", "TWF=", "TW==x", "TW=E", "TWE=\n", "T-E=", "===="}) {
    EXPECT_FALSE(decode_base64_canonical(bad)) << bad;
  }
  EXPECT_EQ(encode_base64("Ma"), "TWE=");
}

// The verifier and Debian's minisign must agree in both directions.
class MinisignToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  }
  std::string run(const std::string& command) const {
    return std::system(("cd '" + dir_.path().string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0
               ? "ok"
               : "failed";
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  TempDir dir_;
};

TEST_F(MinisignToolTest, VerifiesWhatTheToolSigned) {
  ASSERT_EQ(run("minisign -G -W -p key.pub -s key.sec"), "ok");
  write("manifest.json", R"({"build":9})");
  ASSERT_EQ(run("minisign -S -s key.sec -m manifest.json -x ed.sig -t 'build 9'"), "ok");
  ASSERT_EQ(run("minisign -S -l -s key.sec -m manifest.json -x legacy.sig"), "ok");
  const auto key = read_minisign_public_key(read("key.pub")).value();
  for (const char* file : {"ed.sig", "legacy.sig"}) {
    const auto signature = read_minisign_signature(read(file)).value();
    EXPECT_TRUE(minisign_verify(key, signature, R"({"build":9})")) << file;
    EXPECT_FALSE(minisign_verify(key, signature, R"({"build":10})")) << file;
  }
  EXPECT_EQ(read_minisign_signature(read("ed.sig")).value().trusted_comment, "build 9");
}

TEST_F(MinisignToolTest, TheToolVerifiesWhatTheTestSignerMade) {
  const MinisignSigner signer;
  write("key.pub", signer.public_key_file());
  write("manifest.json", "bundle bytes");
  for (bool prehashed : {true, false}) {
    write("manifest.sig", signer.sign("bundle bytes", prehashed));
    EXPECT_EQ(run("minisign -V -p key.pub -m manifest.json -x manifest.sig"), "ok") << prehashed;
    write("manifest.json", "bundle bytes!");
    EXPECT_EQ(run("minisign -V -p key.pub -m manifest.json -x manifest.sig"), "failed") << prehashed;
    write("manifest.json", "bundle bytes");
  }
}

}  // namespace
}  // namespace talvo

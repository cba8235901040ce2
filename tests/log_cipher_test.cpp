// The log's record cipher against published RC4 keystreams and a record
// enciphered elsewhere, and its refusals. Runs on Linux and under Wine, so
// both builds are held to the same bytes.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encryptutil_pub.h"
#include "log_image.h"

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A buffer that shows whether a call wrote into it.
std::vector<uint8_t> Untouched(size_t size) { return std::vector<uint8_t>(size, 0xEE); }

}  // namespace

// RFC 6229: the keystream, i.e. zero bytes enciphered, at offsets 0 and 16.
TEST(Rc4CipherTest, MatchesPublishedKeystreams) {
  const struct {
    const char* key;
    const char* keystream;
  } vectors[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
  };
  Rc4Cipher cipher;
  for (const auto& vector : vectors) {
    std::vector<uint8_t> key = Hex(vector.key);
    std::vector<uint8_t> expected = Hex(vector.keystream);
    std::vector<uint8_t> zeros(expected.size(), 0);
    std::vector<uint8_t> out(expected.size());
    ASSERT_TRUE(cipher.Crypt(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()), zeros.data(),
                             static_cast<int>(zeros.size()), out.data(), static_cast<int>(out.size())))
        << vector.key;
    EXPECT_EQ(out, expected) << vector.key;
  }
}

TEST(Rc4CipherTest, LogKeyGivesTheBytesOfARecordEncipheredElsewhere) {
  ClientRegItem item = logimage::FixtureItem();
  std::vector<uint8_t> stored = logimage::Enciphered(item);
  EXPECT_EQ(stored, std::vector<uint8_t>(logimage::kFixtureCipher, logimage::kFixtureCipher + 150));
  EXPECT_TRUE(logimage::SameItem(logimage::Deciphered(logimage::kFixtureCipher), item));
  const uint8_t* plain = reinterpret_cast<const uint8_t*>(&item);
  EXPECT_EQ(plain[0], 0x0A);
  EXPECT_EQ(plain[3], 0x01);
}

TEST(Rc4CipherTest, TwiceGivesBackTheInputAndEveryCallStartsAfresh) {
  std::vector<uint8_t> plain(150);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  Rc4Cipher cipher;
  std::vector<uint8_t> once(300, 0), again(300, 0), back(150, 0);
  ASSERT_TRUE(cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, plain.data(), 150, once.data(), 300));
  ASSERT_TRUE(cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, plain.data(), 150, again.data(), 300));
  EXPECT_EQ(once, again) << "the same record is stored as the same bytes";
  EXPECT_NE(std::vector<uint8_t>(once.begin(), once.begin() + 150), plain);
  for (size_t i = 150; i < once.size(); ++i) EXPECT_EQ(once[i], 0) << "beyond the input: left alone";
  ASSERT_TRUE(cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, once.data(), 150, back.data(), 150));
  EXPECT_EQ(back, plain);
  ASSERT_TRUE(cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, back.data(), 150, back.data(), 150))
      << "in place";
  EXPECT_EQ(back, std::vector<uint8_t>(once.begin(), once.begin() + 150));
}

TEST(Rc4CipherTest, RefusesBadArgumentsAndLeavesTheOutputAlone) {
  std::vector<char> longKey(256, 'k');
  uint8_t input[16] = {1, 2, 3};
  Rc4Cipher cipher;
  std::vector<uint8_t> out = Untouched(16);
  EXPECT_TRUE(cipher.Crypt(longKey.data(), 255, input, 16, out.data(), 16)) << "255 key bytes are allowed";

  const struct {
    const char* what;
    const char* key;
    int keyLength;
    const uint8_t* input;
    int inputLength;
    bool nullOutput;
    int outputLength;
  } refusals[] = {
      {"key of 256 bytes", longKey.data(), 256, input, 16, false, 16},
      {"key length 0", "k", 0, input, 16, false, 16},
      {"negative key length", "k", -1, input, 16, false, 16},
      {"null key", nullptr, 16, input, 16, false, 16},
      {"null input", "k", 1, nullptr, 16, false, 16},
      {"input length 0", "k", 1, input, 0, false, 16},
      {"negative input length", "k", 1, input, -5, false, 16},
      {"null output", "k", 1, input, 16, true, 16},
      {"output one byte short", "k", 1, input, 16, false, 15},
  };
  for (const auto& c : refusals) {
    out = Untouched(16);
    EXPECT_FALSE(cipher.Crypt(c.key, c.keyLength, c.input, c.inputLength, c.nullOutput ? nullptr : out.data(),
                              c.outputLength))
        << c.what;
    EXPECT_EQ(out, Untouched(16)) << c.what;
  }
}

// The log's records are combined with a keystream derived once: each must
// come out as the general cipher, started afresh, gives it.
TEST(Rc4CipherTest, RecordCipherGivesTheGeneralCiphersBytesForEveryRecord) {
  Rc4Cipher cipher;
  const uint8_t fillers[] = {0x00, 0xFF, 0x5A};
  for (int round = 0; round < 8; ++round) {
    std::vector<uint8_t> plain(logcipher::kRecordLength);
    for (size_t i = 0; i < plain.size(); ++i) {
      plain[i] = round < 3 ? fillers[round] : static_cast<uint8_t>(i * 31 + round * 17);
    }
    std::vector<uint8_t> expected(plain.size()), got(plain.size());
    ASSERT_TRUE(cipher.Crypt(logcipher::kKey, logcipher::kKeyLength, plain.data(), logcipher::kRecordLength,
                             expected.data(), logcipher::kRecordLength));
    logcipher::CryptRecord(plain.data(), got.data());
    EXPECT_EQ(got, expected) << "round " << round;
    logcipher::CryptRecord(got.data(), got.data());
    EXPECT_EQ(got, plain) << "back, in place, round " << round;
  }
  ClientRegItem item = logimage::FixtureItem();
  uint8_t stored[logcipher::kRecordLength];
  logcipher::CryptRecord(reinterpret_cast<const uint8_t*>(&item), stored);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + logcipher::kRecordLength),
            std::vector<uint8_t>(logimage::kFixtureCipher, logimage::kFixtureCipher + logcipher::kRecordLength));
}

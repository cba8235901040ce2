#include "encryptutil_pub.h"

#include <cstring>
#include <utility>

bool Rc4Cipher::Crypt(const char* pKey, int nKeyLen, const uint8_t* pInput, int nInputLen, uint8_t* pOutput,
                      int nOutputLen) const {
  if (pKey == nullptr || nKeyLen <= 0 || nKeyLen >= 256) return false;
  if (pInput == nullptr || nInputLen <= 0 || pOutput == nullptr || nOutputLen < nInputLen) return false;

  // The state lives only as long as this call: every record starts afresh.
  uint8_t state[256];
  for (int i = 0; i < 256; ++i) state[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + state[i] + static_cast<uint8_t>(pKey[i % nKeyLen])) & 0xFF;
    std::swap(state[i], state[j]);
  }

  // memmove: the caller may decipher in place.
  memmove(pOutput, pInput, static_cast<size_t>(nInputLen));
  for (int n = 0, i = 0, j = 0; n < nInputLen; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + state[i]) & 0xFF;
    std::swap(state[i], state[j]);
    pOutput[n] ^= state[(state[i] + state[j]) & 0xFF];
  }
  return true;
}

namespace {

struct RecordKeystream {
  RecordKeystream() {
    uint8_t zeros[logcipher::kRecordLength] = {};
    Rc4Cipher().Crypt(logcipher::kKey, logcipher::kKeyLength, zeros, logcipher::kRecordLength, bytes,
                      logcipher::kRecordLength);
  }
  uint8_t bytes[logcipher::kRecordLength];
};

}  // namespace

void logcipher::CryptRecord(const uint8_t* input, uint8_t* output) {
  static const RecordKeystream keystream;
  for (int n = 0; n < kRecordLength; ++n) output[n] = static_cast<uint8_t>(input[n] ^ keystream.bytes[n]);
}

#pragma once
// The registration log's record cipher: RC4, restarted for every call, so
// any record deciphers on its own whatever lies before it.

#include <cstdint>

namespace logcipher {
// The one key of every log file, without its terminating zero (16 bytes).
constexpr char kKey[] = "4620583917264058";
constexpr int kKeyLength = sizeof kKey - 1;
// Every record of a log file is this long.
constexpr int kRecordLength = 150;
}  // namespace logcipher

class Rc4Cipher {
 public:
  Rc4Cipher() = default;
  virtual ~Rc4Cipher() = default;
  Rc4Cipher(const Rc4Cipher&) = delete;
  Rc4Cipher& operator=(const Rc4Cipher&) = delete;

  // Copies `nInputLen` bytes of `pInput` to `pOutput` and combines them
  // with the keystream of `pKey` from its first byte; enciphering and
  // deciphering are the same call. Output bytes past `nInputLen` are left
  // alone. False, with the output untouched, for a null pointer, a key
  // length outside 1..255, an input length below 1, or an output shorter
  // than the input.
  bool Crypt(const char* pKey, int nKeyLen, const uint8_t* pInput, int nInputLen, uint8_t* pOutput,
             int nOutputLen) const;
};

namespace logcipher {
// Enciphers or deciphers one record of `kRecordLength` bytes (in place when
// `input` and `output` are the same). The key is fixed and the cipher starts
// afresh for every record, so every record is combined with the same
// keystream: it is derived once, with Rc4Cipher, and only XORed after that.
void CryptRecord(const uint8_t* input, uint8_t* output);
}  // namespace logcipher

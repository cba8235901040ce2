#pragma once
// Hand-built table images, slot by slot.

#include <algorithm>
#include <cstring>
#include <vector>

#include "paramset.h"

namespace tableimage {

// The bytes of a table file as the library creates it.
inline std::vector<uint8_t> NewTable(size_t size = onlinetable::kFileSize) {
  std::vector<uint8_t> image(size, '#');
  std::fill(image.begin(), image.begin() + std::min<size_t>(400, size), 0);
  return image;
}

struct SlotText {
  char status = '$';
  const char* ip = "";
  const char* hostName = "";
  const char* customerName = "";
  int32_t cardType = 1;
  const char* cardNo = "";
  const char* icNo = "";
  int32_t loginTime = 0;
  uint8_t limitUse = 0;
  uint8_t callbroadShown = 0;
  uint8_t extFlag = 0;
  const char* extCode = "";
  const char* extText = "";
};

// Into a zeroed field, cut to leave its last byte zero.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  memcpy(field, text, strnlen(text, N - 1));
}

inline OnlineSlot MakeSlot(const SlotText& text) {
  OnlineSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.status = text.status;
  slot.statusCopy = text.status;
  CopyText(slot.ip, text.ip);
  CopyText(slot.hostName, text.hostName);
  CopyText(slot.customerName, text.customerName);
  slot.cardType = text.cardType;
  CopyText(slot.cardNo, text.cardNo);
  CopyText(slot.icNo, text.icNo);
  slot.loginTime = text.loginTime;
  slot.limitUse = text.limitUse;
  slot.callbroadShown = text.callbroadShown;
  slot.extFlag = text.extFlag;
  CopyText(slot.extCode, text.extCode);
  CopyText(slot.extText, text.extText);
  return slot;
}

inline void PutSlot(std::vector<uint8_t>& image, int position, const OnlineSlot& slot) {
  memcpy(image.data() + onlinetable::kHeaderSize + position * onlinetable::kSlotSize, &slot, sizeof slot);
}

inline void PutStatus(std::vector<uint8_t>& image, int position, char status) {
  image[onlinetable::kHeaderSize + position * onlinetable::kSlotSize] = static_cast<uint8_t>(status);
}

inline uint8_t* SlotBytes(std::vector<uint8_t>& image, int position) {
  return image.data() + onlinetable::kHeaderSize + position * onlinetable::kSlotSize;
}

}  // namespace tableimage

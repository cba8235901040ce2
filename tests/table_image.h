#pragma once
// Hand-built table files and a fixture that opens them.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paramset.h"
#include "standin_testing.h"
#include "support.h"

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
};

inline OnlineSlot MakeSlot(const SlotText& text) {
  OnlineSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.status = text.status;
  slot.statusCopy = text.status;
  strncpy(slot.ip, text.ip, sizeof slot.ip - 1);
  strncpy(slot.hostName, text.hostName, sizeof slot.hostName - 1);
  strncpy(slot.customerName, text.customerName, sizeof slot.customerName - 1);
  slot.cardType = text.cardType;
  strncpy(slot.cardNo, text.cardNo, sizeof slot.cardNo - 1);
  strncpy(slot.icNo, text.icNo, sizeof slot.icNo - 1);
  slot.loginTime = text.loginTime;
  slot.limitUse = text.limitUse;
  slot.callbroadShown = text.callbroadShown;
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

// A fresh prefix per test, a table file written before the table opens it,
// and the table unmapped afterwards.
class TableFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    standin::ClearFaults();
    table_.Unmap();
  }
  void WriteTable(const std::vector<uint8_t>& image) {
    testsupport::MakeDirectory(prefix_.path() + "/system32");
    testsupport::WriteBytes(prefix_.TablePath(), image);
  }
  bool Open(const std::vector<uint8_t>& image) {
    WriteTable(image);
    return table_.Init();
  }
  std::vector<uint8_t> FileBytes() const { return testsupport::ReadBytes(prefix_.TablePath()); }

  testsupport::TempPrefix prefix_;
  OnlineInfoTable table_;
};

}  // namespace tableimage

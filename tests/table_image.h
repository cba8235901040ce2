#pragma once
// Hand-built table files and a fixture that opens them.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientregfile.h"
#include "paramset.h"
#include "slot_image.h"
#include "standin_testing.h"
#include "support.h"

namespace tableimage {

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

// The same with the event queue and the log, as the library opens them for
// registration and removal.
class ChangeFixture : public TableFixture {
 protected:
  void OpenWith(const std::vector<uint8_t>& image) {
    ASSERT_TRUE(Open(image));
    ASSERT_TRUE(table_.Service().Init());
    ASSERT_TRUE(log_.Init());
    table_.UseLog(&log_);
  }
  int UsedSlotsOf(const char* ip) {
    int used = 0;
    for (int position = 0; position < table_.ViewSlots(); ++position) {
      const OnlineSlot* slot = reinterpret_cast<const OnlineSlot*>(table_.View() + 200 + 200 * position);
      if (slot->status == '$' && strcmp(slot->ip, ip) == 0) ++used;
    }
    return used;
  }

  ClientRegLog log_;
};

}  // namespace tableimage

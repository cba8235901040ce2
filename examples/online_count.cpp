// The same header from C++: how many users are online, and who.
#include <onlinereg.h>

#include <cstdio>

int main() {
  std::printf("online: %d\n", static_cast<int>(GetOnlineCount()));
  int32_t pos = GetFirstOnlineInfoPos();
  OnlineInfo user = {};
  while (pos != 0 && GetNextOnlineInfo_s(&pos, &user)) {
    std::printf("  %s %s\n", user.ip, user.customerName);
    user = OnlineInfo{};
  }
  return 0;
}

#pragma once
// The library as a client meets it: loaded the platform's way
// (LoadLibraryA("onlinereg.dll")) and its exports found by name.

#include <string>

#include "exports.h"

// The exports the tool calls.
#define ONLINEREG_TOOL_EXPORTS(X)                                                                          \
  X(GetFirstOnlineInfoPos) X(GetNextOnlineInfo_s) X(FindInfoByIP_s) X(FindInfoByHostName_s)               \
  X(FindInfoByCustomer_s) X(FindInfoByCustomerName_s) X(FindInfoByICNo_s) X(AddUserByQelOnly)             \
  X(DeleteUserQelOnly) X(IsUsedEx) X(IsLimitUseByIP) X(getLimitIPInfoByIP) X(GetOnlineCount)              \
  X(GetNewHostMachInfo) X(InsertHostNameWithIP) X(GetHostNameByIP) X(OpenClientRegFile)                   \
  X(OpenClientRegLogFile) X(CloseClientRegFile) X(GetFirstClientRegPos) X(GetNextClientRegEx)             \
  X(GetClientRegByOffset) X(RefreshClientRegOffset) X(ResetClientRegOffset) X(FindIPIsShowedCallbroad)

class Library {
 public:
  // Loads the library and finds every export above. When it cannot,
  // false, with the loader's error code in `loadError` (0 when the library
  // loaded but lacks an export, which `error` then names).
  bool Load(DWORD* loadError, std::string* error);
  ~Library();

#define ONLINEREG_TOOL_EXPORT_POINTER(name) decltype(&::name) name = nullptr;
  ONLINEREG_TOOL_EXPORTS(ONLINEREG_TOOL_EXPORT_POINTER)
#undef ONLINEREG_TOOL_EXPORT_POINTER

 private:
  HMODULE module_ = nullptr;
};

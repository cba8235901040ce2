#include "client.h"

#include <fmt/format.h>

bool Library::Load(std::string* error) {
  module_ = LoadLibraryA("onlinereg.dll");
  if (module_ == nullptr) {
    *error = fmt::format("onlinereg.dll could not be loaded (error {})", GetLastError());
    return false;
  }
  const char* missing = nullptr;
#define ONLINEREG_TOOL_RESOLVE(name)                                                             \
  name = reinterpret_cast<decltype(name)>(reinterpret_cast<void (*)()>(GetProcAddress(module_, #name))); \
  if (name == nullptr && missing == nullptr) missing = #name;
  ONLINEREG_TOOL_EXPORTS(ONLINEREG_TOOL_RESOLVE)
#undef ONLINEREG_TOOL_RESOLVE
  if (missing != nullptr) {
    *error = fmt::format("onlinereg.dll has no export {}", missing);
    return false;
  }
  return true;
}

Library::~Library() {
  if (module_ != nullptr) FreeLibrary(module_);
}

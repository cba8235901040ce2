/*
 * Library::Load loads onlinereg.dll and resolves each name in ONLINEREG_TOOL_EXPORTS into the
 * member pointer of the same name, reporting the first one that is missing; the destructor frees
 * the module.
 */
#include "client.h"

#include <fmt/format.h>

bool Library::Load(DWORD* loadError, std::string* error) {
  *loadError = 0;
  module_ = LoadLibraryA("onlinereg.dll");
  if (module_ == nullptr) {
    *loadError = GetLastError();
    *error = fmt::format("the library could not be loaded (error {})", *loadError);
    return false;
  }
  const char* missing = nullptr;
// Every export is looked up even after a miss, but only the first missing name is kept. The cast
// goes through a generic function pointer type.
#define ONLINEREG_TOOL_RESOLVE(name)                                                             \
  name = reinterpret_cast<decltype(name)>(reinterpret_cast<void (*)()>(GetProcAddress(module_, #name))); \
  if (name == nullptr && missing == nullptr) missing = #name;
  ONLINEREG_TOOL_EXPORTS(ONLINEREG_TOOL_RESOLVE)
#undef ONLINEREG_TOOL_RESOLVE
  if (missing != nullptr) {
    *error = fmt::format("the library has no export {}: it is not the one this tool was built for", missing);
    return false;
  }
  return true;
}

Library::~Library() {
  if (module_ != nullptr) FreeLibrary(module_);
}

// LoadLibraryA, GetProcAddress and FreeLibrary of the POSIX stand-in, over
// dlopen. GetProcAddress finds only what the module itself exports, by name
// or by the ordinals of onlinereg's export table (generated from its
// module-definition file).

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "standin_internal.h"

namespace {

struct OrdinalName {
  WORD ordinal;
  const char* name;
};

const OrdinalName kOrdinals[] = {
#include "onlinereg_ordinals.inc"
};

enum class AttachReport { kNone, kAttached, kFailed };
thread_local AttachReport t_attach_report = AttachReport::kNone;

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string directory = path;
  return directory.substr(0, directory.rfind('/'));
}

// "name.dll" is the shared object "libname.so"; a name with a folder in it is
// a path as it stands.
std::string SharedObjectName(const std::string& library) {
  std::string name = library;
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0) name.resize(name.size() - 4);
  return "lib" + name + ".so";
}

bool IsOrdinal(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

}  // namespace

// Called by a library's LibraryEntryCaller while dlopen runs its
// constructors in this thread.
extern "C" __attribute__((visibility("default"))) void standin_ReportLibraryAttach(BOOL attached) {
  t_attach_report = attached ? AttachReport::kAttached : AttachReport::kFailed;
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') return standin::Fail(ERROR_INVALID_PARAMETER, nullptr);
  std::string given = lpLibFileName;
  bool has_folder = given.find('/') != std::string::npos || given.find('\\') != std::string::npos;
  t_attach_report = AttachReport::kNone;
  void* module = nullptr;
  if (has_folder) {
    module = dlopen(standin::PosixPath(lpLibFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    // The program's own folder first, as Windows searches it first.
    std::string beside = ExecutableDirectory() + "/" + SharedObjectName(given);
    module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) module = dlopen(SharedObjectName(given).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module == nullptr) return standin::Fail(ERROR_MOD_NOT_FOUND, nullptr);
  if (t_attach_report == AttachReport::kFailed) {
    dlclose(module);
    return standin::Fail(ERROR_DLL_INIT_FAILED, nullptr);
  }
  return static_cast<HMODULE>(module);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) return standin::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  const char* name = lpProcName;
  if (IsOrdinal(lpProcName)) {
    WORD ordinal = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpProcName));
    name = nullptr;
    for (const OrdinalName& entry : kOrdinals) {
      if (entry.ordinal == ordinal) name = entry.name;
    }
    if (name == nullptr) return standin::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  }
  void* symbol = dlsym(hModule, name);
  if (symbol == nullptr) return standin::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  // dlsym also searches the module's dependencies; only the module's own
  // exports count.
  struct link_map* map = nullptr;
  Dl_info info;
  if (dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || dladdr(symbol, &info) == 0 ||
      reinterpret_cast<uintptr_t>(info.dli_fbase) != map->l_addr) {
    return standin::Fail(ERROR_PROC_NOT_FOUND, nullptr);
  }
  FARPROC procedure;
  memcpy(&procedure, &symbol, sizeof procedure);
  return procedure;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr || dlclose(hLibModule) != 0) return standin::Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

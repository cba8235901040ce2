/*
 * Gives the stress program its Windows layer: loading the library and its exports, a status page
 * shared through a mapped file, append-only journals, clocks and sleeps, file and folder helpers,
 * and running a child process while capturing its output. The host part clears or checks the
 * library's files under the system directory and its registry value before a run. Workers keeps
 * one PROCESS_INFORMATION per worker index: Start launches this same executable in worker mode,
 * and Stop, Resume, Kill, EndedByItself and AwaitExit act on that handle. Start must run for an
 * index before any other Workers call uses it.
 */
#include "winapi.h"

#include <cstdio>

#include "clientregfile.h"
#include "hostnameset.h"
#include "paramset.h"
#include "stress_platform.h"

namespace stress {

namespace {

// The folder of the running executable, with its trailing separator kept, so a file name can be
// appended directly.
std::string ModuleFolder() {
  char path[MAX_PATH];
  // GetModuleFileNameA returns the number of characters copied, which bounds the string.
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1);
}

std::string SystemDirectory() {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  return std::string(path, length);
}

}  // namespace

void* LoadLibraryAt(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }

void* ExportOf(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// The library is looked for beside the executable.
std::string DefaultLibraryPath() { return ModuleFolder() + "onlinereg.dll"; }

// With create, CREATE_ALWAYS makes the file anew; sizing the mapping to sizeof(StatusPage) grows
// the file to that size. Returns nullptr when the file, the mapping or the view cannot be had.
StatusPage* MapStatusPage(const std::string& path, bool create) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, sizeof(StatusPage), nullptr);
  // The file and mapping handles can be closed once used, because a mapped view keeps the mapping
  // alive until UnmapViewOfFile.
  CloseHandle(file);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(StatusPage));
  CloseHandle(mapping);
  return static_cast<StatusPage*>(view);
}

void UnmapStatusPage(StatusPage* page) {
  if (page != nullptr) UnmapViewOfFile(page);
}

// FILE_APPEND_DATA makes every write land at the end of the file, and OPEN_ALWAYS creates the
// journal when it is missing. The handle is kept as an integer and compared with
// INVALID_HANDLE_VALUE by IsOpen.
Journal::Journal(const std::string& path)
    : handle_(reinterpret_cast<intptr_t>(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

Journal::~Journal() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool Journal::IsOpen() const { return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE; }

void Journal::Append(const std::string& line) {
  DWORD written = 0;
  // The count written is not checked, so a short or failed write goes unreported.
  WriteFile(reinterpret_cast<HANDLE>(handle_), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string TodaysLogFileName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char name[32];
  // Gives the daily log name as "u", four-digit year, two-digit month and two-digit day, then
  // ".rhg", from local time.
  snprintf(name, sizeof name, "u%04d%02d%02d.rhg", now.wYear, now.wMonth, now.wDay);
  return name;
}

std::string TodaysLogWindowsPath() { return SystemDirectory() + "\\RLog\\" + TodaysLogFileName(); }

uint64_t MonotonicMicros() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // Whole seconds and the leftover ticks are scaled separately, so the counter is not multiplied
  // by a million first. For frequency 10000000 and counter 25000005: 2 * 1000000 + 5000005 *
  // 1000000 / 10000000 = 2000000 + 500000 = 2500000.
  return static_cast<uint64_t>(now.QuadPart / frequency.QuadPart) * 1000000u +
         static_cast<uint64_t>(now.QuadPart % frequency.QuadPart) * 1000000u / static_cast<uint64_t>(frequency.QuadPart);
}

void SleepMillis(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
// Sleep takes milliseconds, so this rounds down: 1500 sleeps 1 ms and anything under 1000 sleeps
// 0.
void SleepMicros(int microseconds) { Sleep(static_cast<DWORD>(microseconds / 1000)); }

bool MakeDirectory(const std::string& path) {
  // A folder that is already there counts as made.
  return CreateDirectoryA(path.c_str(), nullptr) != FALSE || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // Joins the two 32-bit halves of the size; -1 when the attributes cannot be read.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string SelfPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

std::string ToolFileName() { return "onlinereg.exe"; }

std::string MakeTemporaryDirectory() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // Each failed CreateDirectoryA moves the tick-based suffix on by one and tries again.
  for (unsigned attempt = 0;; ++attempt) {
    std::string path = std::string(temp) + "onlinereg-stress-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
  }
}

// The process id is shifted into the high bits so runs started in the same tick get different
// seeds.
uint32_t RandomSeed() { return GetTickCount() ^ (GetCurrentProcessId() << 16); }

// Deletes files and subfolders depth first, then the folder itself; failures are not reported.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // FindFirstFileA lists the folder's own "." and "..", which must not be descended into.
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

bool CopyOneFile(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// Returns false only when the pipe or the process cannot be made; otherwise the child's stdout and
// stderr are appended to output and its exit code goes to status.
bool RunCommand(const std::string& program, const std::string& arguments, std::string* output, int* status) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  // Only the write end is passed to the child; if it also inherited the read end, the pipe would
  // not see end-of-file when the child exits.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The program is quoted in the command line because its path may contain spaces; CreateProcessA
  // needs that buffer writable, hence &command[0].
  std::string command = "\"" + program + "\" " + arguments;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &process);
  // The parent's copy of the write end must close so ReadFile fails or returns 0 once the child
  // has closed its own.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  char chunk[4096];
  DWORD n;
  while (ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) output->append(chunk, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  *status = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// ---- The host and the workers ---------------------------------------------------------------

const LockName kLockNames[] = {
    {"table", onlinetable::kMutexName},
    {"events", "_QEL_TOLVAN_MAP_MUTEX"},
    {"hostNames", "_QEL_HOSTNAME_MAP_MUTEX"},
    {"log", clientreglog::kMutexName},
};

// The argument is ignored: every host uses this machine's system directory.
std::string SystemDirOf(const std::string&) { return SystemDirectory(); }

// A fresh host has none of the library's files, and no log path of its own.
bool PrepareHost(const std::string&, bool clear, std::string* systemDir) {
  *systemDir = SystemDirectory();
  // The library's three files in the system directory.
  std::string files[] = {*systemDir + "\\" + onlinetable::kFileName, *systemDir + "\\" + servicemap::kLayout.fileName,
                         *systemDir + "\\" + hostnamemap::kLayout.fileName};
  if (clear) {
    for (const std::string& file : files) DeleteFileA(file.c_str());
    // With clear, the log folder and the registry value naming a log path are removed as well, so
    // the library starts as on a fresh host.
    RemoveTree(*systemDir + "\\RLog");
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, clientreglog::kRegistryKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, clientreglog::kRegistryValue);
      RegCloseKey(key);
    }
  }
  // Any of the files still there, because clear was off or its delete failed, stops the run.
  for (const std::string& file : files) {
    if (FileExists(file)) {
      fprintf(stderr, "stress: %s exists; run on a throw-away host with --clear-system-dir\n", file.c_str());
      return false;
    }
  }
  return true;
}

// processes holds one zeroed entry per configured worker, so a null hProcess means that index was
// never started.
struct Workers::State {
  const SuperviseOptions& options;
  std::vector<PROCESS_INFORMATION> processes;
};

// The status page is not used on Windows.
Workers::Workers(const SuperviseOptions& options, StatusPage*)
    : state_(new State{options, std::vector<PROCESS_INFORMATION>(options.config.workers)}) {}

Workers::~Workers() {
  for (PROCESS_INFORMATION& process : state_->processes) {
    if (process.hProcess == nullptr) continue;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  delete state_;
}

bool Workers::Start(int w, uint32_t incarnation) {
  const SuperviseOptions& o = state_->options;
  PROCESS_INFORMATION& process = state_->processes[w];
  // A restart of the same index closes the handles of the previous incarnation first.
  if (process.hProcess != nullptr) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    process = PROCESS_INFORMATION{};
  }
  // The worker gets the run folder, its index, its incarnation and the library path on its command
  // line.
  std::string command = "\"" + o.self + "\" worker --dir \"" + o.runDir + "\" --index " + std::to_string(w) +
                        " --incarnation " + std::to_string(incarnation) + " --library \"" + o.library + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // No handles are inherited, so a worker cannot hold the supervisor's pipes or files open.
  return CreateProcessA(o.self.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process) != FALSE;
}

namespace {
std::string HowEnded(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return "exit code " + std::to_string(code);
}
}  // namespace

bool Workers::Stop(int w, std::string* ended) {
  PROCESS_INFORMATION& process = state_->processes[w];
  // A worker that has already exited cannot be parked; its exit code is reported and false
  // returned.
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
    *ended = HowEnded(process.hProcess);
    return false;
  }
  // A worker runs one thread: its first.
  SuspendThread(process.hThread);
  return true;
}

void Workers::Resume(int w) { ResumeThread(state_->processes[w].hThread); }

// A Windows mutex does not tell another process who owns it.
bool Workers::CanTellLocks() { return false; }
// Always 0, as CanTellLocks is false.
unsigned Workers::LocksHeld(int) { return 0; }

void Workers::Kill(int w) {
  // 137 is the exit code a killed worker reports; the wait makes sure it is gone before its files
  // are looked at.
  TerminateProcess(state_->processes[w].hProcess, 137);
  WaitForSingleObject(state_->processes[w].hProcess, INFINITE);
}

bool Workers::EndedByItself(int w, std::string* ended) {
  if (WaitForSingleObject(state_->processes[w].hProcess, 0) != WAIT_OBJECT_0) return false;
  *ended = HowEnded(state_->processes[w].hProcess);
  return true;
}

bool Workers::AwaitExit(int w, int milliseconds, std::string* ended) {
  HANDLE process = state_->processes[w].hProcess;
  // A worker still running after the timeout is killed and counts as a failure.
  if (WaitForSingleObject(process, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
    Kill(w);
    *ended = "still running, killed";
    return false;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  // Only exit code 0 counts as a clean end.
  if (code == 0) return true;
  *ended = HowEnded(process);
  return false;
}

}  // namespace stress

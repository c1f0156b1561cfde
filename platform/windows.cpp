#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace quorvel::platform {

void ReturnFreedMemory() {
  // The C runtime's heap and the process heap it sits on.
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

void PreferLargePages(void* data, std::size_t bytes) {
  // Large pages on Windows need a privilege a user does not have.
  (void)data;
  (void)bytes;
}

std::string UserConfigFile(std::string_view relative) {
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || *appData == '\0') return {};
  std::string path = std::string(appData) + "\\" + std::string(relative);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::tm UtcTime(std::time_t moment) {
  std::tm utc{};
  gmtime_s(&utc, &moment);
  return utc;
}

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_s(&local, &moment);
  return local;
}

std::time_t UtcToTime(std::tm utc) { return _mkgmtime(&utc); }

std::string ProgramFolder() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return {};
  const std::string path(self, length);
  return path.substr(0, path.find_last_of("\\/"));
}

std::string UserDataFile(std::string_view relative) {
  const char* localAppData = std::getenv("LOCALAPPDATA");
  if (localAppData == nullptr || *localAppData == '\0') return {};
  std::string path = std::string(localAppData) + "\\" + std::string(relative);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void UseBinaryStandardStreams() {
  // The C runtime turns "\n" into "\r\n" on text-mode streams and stops a
  // read at Ctrl-Z; output must be the same bytes as on any other system.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

int OpenForReading(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::string_view PathSeparators() { return "/\\:"; }

void SetFileMode(int, unsigned) {}

// rename() on Windows refuses to replace an existing file.
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
  }
  return false;
}

void UseParentConsole() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) return;  // redirected: keep
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

void SetEnvironment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

bool IsTerminal(std::FILE* file) {
  // _isatty is also true for the NUL device; a console has a console mode.
  DWORD mode = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::size_t TerminalColumns(std::FILE* file) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

namespace {

std::atomic<void (*)(int)> stopHandler{nullptr};
std::atomic<bool> stopSeen{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  // Returning FALSE hands the event to the default handler, which ends the
  // process: what the second Ctrl-C does.
  if (stopSeen.exchange(true)) return FALSE;
  if (void (*handler)(int) = stopHandler.load()) handler(signal);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this handler returns; give the run a
    // moment to stop and write what it has.
    Sleep(2000);
  }
  return TRUE;
}

}  // namespace

void CatchStopRequests(void (*onStop)(int)) {
  stopHandler.store(onStop);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace quorvel::platform

#pragma once
// Where Quorvel meets the operating system. One routine per concern, with a
// POSIX side (posix.cpp) and a Windows side (windows.cpp); callers behave and
// print the same on both.

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Hands the memory that the C library keeps for reuse back to the system
// (between the stages of a big run, so one stage's leftovers do not add to
// the next one's peak). Does nothing where the library has no such call.
void ReturnFreedMemory();

// Asks the system to back the big buffer [data, data + bytes), written soon
// and all over, with large pages where it can: a buffer of many megabytes
// is then set up with a few hundred page faults instead of thousands. Only
// a hint; does nothing for a small buffer or where there is no such hint.
void PreferLargePages(void* data, std::size_t bytes);

// The path of `relative` (folders separated by '/') inside the user's
// configuration folder: $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config on POSIX; %APPDATA% on Windows. Empty when there is none.
std::string UserConfigFile(std::string_view relative);

// The folder the running program lies in, without a trailing separator;
// empty when the system does not say.
std::string ProgramFolder();

// Calendar time: a moment broken down in UTC or in the local time zone, and
// a UTC breakdown back to a moment (the inverse of UtcTime; fields out of
// range are normalised as mktime does).
std::tm UtcTime(std::time_t moment);
std::tm LocalTime(std::time_t moment);
std::time_t UtcToTime(std::tm utc);

// The path of `relative` inside the user's data folder: $XDG_DATA_HOME when
// it is absolute, else $HOME/.local/share on POSIX; %LOCALAPPDATA% on
// Windows. Empty when there is none.
std::string UserDataFile(std::string_view relative);

// Standard input, output and error carry bytes as they are: no newline
// translation on Windows. Call once at start-up, before any of them is used.
void UseBinaryStandardStreams();

// Opens a file for reading bytes, not inherited by child processes.
// Returns a descriptor for read()/close(), or -1 with errno set.
int OpenForReading(const std::string& path);

// The characters that end a folder's name in a path: '/' on POSIX; on
// Windows also '\\' and the ':' after a drive letter.
std::string_view PathSeparators();

// Gives the file open as fd the POSIX permission bits mode. Does nothing on
// Windows, where a new file takes its access from the folder it is in.
void SetFileMode(int fd, unsigned mode);

// Puts the file `from` in the place of `to`, replacing any file there, in
// one step where the system allows it. False, with errno set, on failure.
bool MoveIntoPlace(const std::string& from, const std::string& to);

// Sets an environment variable of this process, for what it reads later and
// the programs it starts.
void SetEnvironment(const char* name, const std::string& value);

bool IsTerminal(std::FILE* file);

// A window program on Windows starts without standard output and error;
// when it was started from a console and they were not redirected, they
// then write to that console. Does nothing elsewhere.
void UseParentConsole();

// The width of the terminal `file` writes to, in columns; 0 when unknown.
std::size_t TerminalColumns(std::FILE* file);

// Calls onStop(SIGINT) on Ctrl-C (and SIGTERM or Ctrl-Break, console close
// on Windows) the first time; a second one ends the program at once as the
// system would. onStop runs in a signal handler or, on Windows, in a thread
// of its own: it may only set a flag.
void CatchStopRequests(void (*onStop)(int));

}  // namespace quorvel::platform

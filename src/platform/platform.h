#pragma once

// The operating-system calls the program makes, one implementation per
// system (platform_posix.cpp, platform_win32.cpp); nothing above this header
// calls the system.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// Standard output is an interactive terminal (on Windows: a console, that is,
// its console mode can be read).
bool stdoutIsTerminal();

// The console mode of standard output; empty when it is not a console.
std::optional<std::uint32_t> getConsoleMode();
// Returns false when the mode could not be set.
bool setConsoleMode(std::uint32_t mode);

// The text attributes of standard output's screen buffer; empty when it is
// not a console.
std::optional<std::uint16_t> getConsoleAttributes();
bool setConsoleAttributes(std::uint16_t attributes);

enum class FileType { Unknown, Disk, Character, Pipe };
FileType stdoutFileType();

// The name the system reports for the pipe behind standard output; empty when
// it is not a named pipe or the name cannot be had.
std::optional<std::string> stdoutPipeName();

enum class Stream { Out, Err };

// Called first, before anything opens a file or socket. POSIX: SIGPIPE and
// SIGXFSZ ignored (a reader gone away, a file-size limit reached: a write
// failing with EPIPE or EFBIG, as on Windows); a closed descriptor 0-2 taken
// by the end of a pipe that cannot be used in its direction, so no file or
// socket takes its number (status 1 if that fails); nothing here can block.
// Windows: standard output and error in binary mode.
void prepareStandardStreams();

// Writes the pieces in order, in as few system calls as allowed, without
// allocating (running out of memory can still be reported). Returns 0, or the
// error number of the failed write (EPIPE: the reader went away). Bytes go out
// unchanged, except to a Windows console: UTF-8 written as UTF-16, a
// character cut by the end of a write held back until the next completes it.
int writeAll(Stream stream, std::span<const std::string_view> pieces);

// The system's text for an error number.
std::string errorText(int err);

// An environment variable as UTF-8 bytes living as long as the process; null
// when unset. On Windows read from the wide-character environment, converted
// as utf8Arguments does (the C runtime's copy is in the ANSI code page).
const char* environmentValue(const char* name);

// Removes a variable from the process's environment.
void unsetEnvironment(const char* name);

// The arguments as UTF-8 bytes living as long as the process; argc is set.
// POSIX: argv itself. Windows: the wide-character command line, converted
// strictly (a lone surrogate gives ill-formed UTF-8, never a repair).
char** utf8Arguments(int& argc, char** argv);

// What a path names (links followed), without opening it. The path is UTF-8
// (on Windows it is looked up by its wide-character form, as OpenSSL opens
// a UTF-8 file name).
enum class PathKind { Missing, File, Directory, Other };
PathKind pathKind(const std::string& path);

// What a path names (links followed), as far as this process can tell: its
// kind (Other also when it cannot be looked at); whether this process may
// read it (a directory: list it and open what it holds); whether a user other
// than its owner may write it (a group or other write bit, with or without
// the sticky bit; a POSIX ACL that lets anyone else write sets the group
// bit); and, when the path is a link, the target of each link in turn (a
// relative target joined to its link's directory), the file itself last.
struct PathFacts {
  PathKind kind = PathKind::Missing;
  bool readable = false;
  bool othersMayWrite = false;
  std::vector<std::string> links;
};
PathFacts pathFacts(const std::string& path);

// The entries of dir under OpenSSL's hashed names ("1a2b3c4d.0"), as a trust
// store looked up by subject holds its certificates.
std::vector<std::string> hashedCertificateNames(const std::string& dir);

// Ends the process at once with the status, from any thread, whatever the
// other threads hold: no exit handlers, no library teardown (on Windows no
// DLL notifications, which wait for the loader's lock).
[[noreturn]] void endProcess(int status);

// Has the kernel end the process with status 1 at when (a steady_clock time),
// whatever its threads are doing or hold, unless disarmProcessEnd comes
// first; one such time at a time. False where the system offers no such
// timer (Windows): the caller then keeps a thread of its own for it.
bool armProcessEnd(std::chrono::steady_clock::time_point when);
void disarmProcessEnd();

// Interrupts the calling thread at when (a steady_clock time) to run call,
// which must be safe in a signal handler, unless disarmDeadlineCall comes
// first; one such time at a time. System calls the interrupt comes in the
// middle of go on as if it had not come where they can. False where the
// system offers no such means (Windows): the caller then keeps a thread of
// its own for it.
bool armDeadlineCall(std::chrono::steady_clock::time_point when, void (*call)());
void disarmDeadlineCall();

// The program runs on Windows.
bool isWindows();

// A socket type (socket's second argument) that makes the socket close when
// the process executes another program, where the system can say so.
int closedOnExec(int type);

// Keeps the process's memory, which holds the key, out of core files and
// away from debuggers of the same user, where the system allows.
void hardenProcess();

}  // namespace tw::platform

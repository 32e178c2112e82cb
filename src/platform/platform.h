#pragma once

// The few operating-system facilities the program needs for its output:
// telling what standard output is, the console calls a Windows console needs
// for colour, writing bytes, what a path names, and keeping the process's
// memory to itself. One implementation per system
// (platform_posix.cpp, platform_win32.cpp); nothing above this header calls
// the system for these.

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

// Readies the standard streams for the program's output; called once, first
// thing, before anything opens a file or socket. On POSIX systems SIGPIPE is
// ignored, so that a reader that has gone away is a write that fails with
// EPIPE, as on Windows; and a descriptor of 0-2 that is closed is taken by
// /dev/null, opened so that the stream still cannot be used (a write to
// standard output fails with EBADF) while no file or socket can take its
// number; where /dev/null cannot be opened the run ends with status 1. On
// Windows it puts standard output and error in binary mode, so that nothing
// written through the C runtime has its line breaks changed.
void prepareStandardStreams();

// Writes all the pieces to the stream, in order, in as few system calls as
// the system allows (one for up to 16 pieces on POSIX systems), without
// allocating memory there, so that running out of it can still be reported. Returns 0 on success, EPIPE when the
// reader has gone away, otherwise the system's error number of the write that
// failed. Bytes go out unchanged, except to a Windows console: there the text
// is UTF-8 and is written as UTF-16, whatever the console's code page, and a
// character whose bytes the write leaves unfinished is held back until the
// next write to the stream completes it (or the program ends).
int writeAll(Stream stream, std::span<const std::string_view> pieces);

// The system's text for an error number.
std::string errorText(int err);

// The value of an environment variable as UTF-8 bytes, null when it is not
// set; the text lives as long as the process. On POSIX systems getenv's
// bytes, untouched. On Windows the system's wide-character environment,
// converted strictly like the arguments (see utf8Arguments), since the C
// runtime's narrow copy is in the ANSI code page, which cannot hold every
// character.
const char* environmentValue(const char* name);

// Removes a variable from the process's environment.
void unsetEnvironment(const char* name);

// The program's arguments as UTF-8 bytes, for main to hand on. On POSIX
// systems argv itself, untouched. On Windows the system's wide-character
// command line, converted strictly: an argument that has no UTF-8 form (a lone
// surrogate) comes out as bytes that are not well-formed UTF-8, never quietly
// repaired. argc is set to the count; the strings live as long as the process.
char** utf8Arguments(int& argc, char** argv);

// What a path names (links followed), without opening it. The path is UTF-8
// (on Windows it is looked up by its wide-character form, as OpenSSL opens
// a UTF-8 file name).
enum class PathKind { Missing, File, Directory, Other };
PathKind pathKind(const std::string& path);

// The entries of dir under OpenSSL's hashed names ("1a2b3c4d.0"), as a trust
// store looked up by subject holds its certificates; at most limit of them.
std::vector<std::string> hashedCertificateNames(const std::string& dir, std::size_t limit);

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

// Keeps the process's memory, which holds the key, out of core files and
// away from debuggers of the same user, where the system allows.
void hardenProcess();

}  // namespace tw::platform

#pragma once

// The few operating-system facilities the program needs for its output:
// telling what standard output is, the console calls a Windows console needs
// for colour, writing bytes, and a memory hint for large reply bodies. One implementation per system
// (platform_posix.cpp, platform_win32.cpp); nothing above this header calls
// the system for these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// Writes all the pieces to the stream, in order, in as few system calls as
// the system allows (one, where it can). Returns 0 on success, otherwise the
// system's error number of the write that failed.
int writeAll(Stream stream, std::span<const std::string_view> pieces);

// The system's text for an error number.
std::string errorText(int err);

// Asks for [data, data + size) to be backed by large pages where the system
// offers them, so that filling a big buffer takes a few page faults rather
// than one per 4 KiB page. A hint: nothing changes when it is not taken.
void adviseLargePages(void* data, std::size_t size);

}  // namespace tw::platform

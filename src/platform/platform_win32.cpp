#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <forward_list>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/platform_win32.h"

namespace tw::platform {

namespace {

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

HANDLE stdoutHandle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool isHighSurrogate(wchar_t c) { return c >= 0xd800 && c <= 0xdbff; }
bool isLowSurrogate(wchar_t c) { return c >= 0xdc00 && c <= 0xdfff; }

// A run the system refuses is marked like a lone surrogate, never dropped.
std::string strictUTF8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "\xff";
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), n, nullptr, nullptr) != n) {
    return "\xff";
  }
  return out;
}

// A reader that has gone away is EPIPE here as on POSIX systems; every other
// failure keeps the system's own number.
int writeError(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED ? EPIPE
                                                                                             : static_cast<int>(err);
}

HANDLE streamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

// The bytes of the last write to a console stream that begin a character the
// write did not finish: they go out with the next write to that stream.
std::string gConsoleTail[2];

std::string& consoleTail(Stream stream) { return gConsoleTail[stream == Stream::Out ? 0 : 1]; }

int writeFileAll(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (WriteFile(h, text.data(), chunk, &written, nullptr) == 0) return writeError(GetLastError());
    if (written == 0) return writeError(ERROR_WRITE_FAULT);
    text.remove_prefix(written);
  }
  return 0;
}

// UTF-8 to a console as UTF-16, whatever its code page, a slice at a time:
// the conversion takes int sizes, and older consoles refuse very long writes.
int writeConsoleAll(HANDLE h, std::string_view text) {
  constexpr std::size_t kSlice = std::size_t{16} * 1024;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kSlice);
    if (n < text.size()) n -= incompleteUTF8Tail(text.substr(0, n));  // a character stays whole
    const std::wstring wide = wideFromUTF8(text.substr(0, n));
    text.remove_prefix(n);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) == 0) {
        return writeError(GetLastError());
      }
      if (written == 0) return writeError(ERROR_WRITE_FAULT);
      rest.remove_prefix(written);
    }
  }
  return 0;
}

// A character begun at the very end of the output is shown as unfinished.
void flushConsoleTails() {
  for (const Stream stream : {Stream::Out, Stream::Err}) {
    std::string& tail = consoleTail(stream);
    const HANDLE h = streamHandle(stream);
    if (!tail.empty() && isConsole(h)) (void)writeConsoleAll(h, tail);
    tail.clear();
  }
}

}  // namespace

std::size_t incompleteUTF8Tail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if (c >= 0x80 && c <= 0xBF) continue;  // a continuation byte: its lead is further back
    if (c < 0xC2 || c > 0xF4) return 0;    // ASCII, or a byte that begins no character
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return length > back ? back : 0;
  }
  return 0;
}

std::wstring wideFromUTF8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring(1, L'\xfffd');
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string utf8FromWide(std::wstring_view wide) {
  std::string out;
  std::size_t run = 0;  // start of the well-formed stretch under way
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (isHighSurrogate(wide[i]) && i + 1 < wide.size() && isLowSurrogate(wide[i + 1])) {
      ++i;
      continue;
    }
    if (!isHighSurrogate(wide[i]) && !isLowSurrogate(wide[i])) continue;
    out += strictUTF8(wide.substr(run, i - run));
    out += '\xff';
    run = i + 1;
  }
  out += strictUTF8(wide.substr(run));
  return out;
}

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(CommandLineToArgvW(commandLine, &count));
  if (!wide) return {};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(utf8FromWide(wide.get()[i]));
  return args;
}

bool stdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(stdoutHandle(), &mode) != 0;
}

std::optional<std::uint32_t> getConsoleMode() {
  DWORD mode = 0;
  if (GetConsoleMode(stdoutHandle(), &mode) == 0) return std::nullopt;
  return static_cast<std::uint32_t>(mode);
}

bool setConsoleMode(std::uint32_t mode) { return SetConsoleMode(stdoutHandle(), mode) != 0; }

std::optional<std::uint16_t> getConsoleAttributes() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(stdoutHandle(), &info) == 0) return std::nullopt;
  return static_cast<std::uint16_t>(info.wAttributes);
}

bool setConsoleAttributes(std::uint16_t attributes) { return SetConsoleTextAttribute(stdoutHandle(), attributes) != 0; }

FileType stdoutFileType() {
  switch (GetFileType(stdoutHandle())) {
    case FILE_TYPE_DISK: return FileType::Disk;
    case FILE_TYPE_CHAR: return FileType::Character;
    case FILE_TYPE_PIPE: return FileType::Pipe;
    default: return FileType::Unknown;
  }
}

std::optional<std::string> stdoutPipeName() {
  const HANDLE h = stdoutHandle();
  if (GetFileType(h) != FILE_TYPE_PIPE) return std::nullopt;
  // Room for the longest name the system can report (32767 wide characters).
  constexpr std::size_t kBytes = sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer(kBytes / sizeof(std::uint64_t) + 1);
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t))) ==
      0) {
    return std::nullopt;
  }
  return utf8FromWide(std::wstring_view(info->FileName, info->FileNameLength / sizeof(WCHAR)));
}

int writeAll(Stream stream, std::span<const std::string_view> pieces) {
  const HANDLE h = streamHandle(stream);
  const bool console = isConsole(h);
  std::string& tail = consoleTail(stream);
  // One write for everything: the pieces are joined first.
  std::string joined = console ? tail : std::string();
  std::string_view text;
  if (pieces.size() == 1 && joined.empty()) {
    text = pieces[0];
  } else {
    for (auto piece : pieces) joined += piece;
    text = joined;
  }
  if (!console) return writeFileAll(h, text);

  const std::size_t held = incompleteUTF8Tail(text);
  const std::string next(text.substr(text.size() - held));
  if (!next.empty()) {
    static const bool atExit = std::atexit(flushConsoleTails) == 0;
    (void)atExit;
  }
  const int err = writeConsoleAll(h, text.substr(0, text.size() - held));
  tail = next;
  return err;
}

std::string errorText(int err) {
  if (err == EPIPE) return "the pipe has been ended";
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  if (n == 0) return "error " + std::to_string(err);
  std::wstring_view message(text, n);
  // The system's texts end in a full stop and a line break.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  return utf8FromWide(message);
}

void prepareStandardStreams() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

char** utf8Arguments(int& argc, char**) {
  // The C runtime's argv is in the ANSI code page, which cannot hold every
  // character: the wide command line is the one faithful source.
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  args = argumentsFromCommandLine(GetCommandLineW());
  if (args.empty()) {
    const std::string_view message = "tarnwick: cannot read the command line\n";
    writeAll(Stream::Err, std::span<const std::string_view>(&message, 1));
    std::exit(1);
  }
  pointers.clear();
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(args.size());
  return pointers.data();
}

const char* environmentValue(const char* name) {
  // Every value handed out is kept: a caller may hold it for the rest of the
  // run, even after the variable changes.
  static std::forward_list<std::string> kept;
  const std::wstring wideName = wideFromUTF8(name);
  std::wstring value(64, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // too small: n is the size needed, its terminator included
  }
  kept.push_front(utf8FromWide(value));
  return kept.front().c_str();
}

// An empty value removes the variable, from the C runtime's copy and the
// process's own.
void unsetEnvironment(const char* name) { _putenv_s(name, ""); }

// Large pages need a privilege ordinary users lack; the default pages serve.
PathKind pathKind(const std::string& path) {
  // The path as OpenSSL opens a UTF-8 file name: by its wide-character form.
  const DWORD attributes = GetFileAttributesW(wideFromUTF8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Other;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

// Windows builds take their roots from the system's store; there is no
// directory to look up, and no system place is searched.
std::vector<std::string> hashedCertificateNames(const std::string&) { return {}; }

PathFacts pathFacts(const std::string& path) { return {pathKind(path), true, false, {}}; }

// Windows offers a process no way to keep a debugger of its own user out of
// its memory; there is nothing to set.
bool isWindows() { return true; }

// Windows sockets are not inherited unless asked for.
int closedOnExec(int type) { return type; }

void hardenProcess() {}

void endProcess(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached: the process ends with the call above.
  std::abort();
}

bool armProcessEnd(std::chrono::steady_clock::time_point) { return false; }
void disarmProcessEnd() {}
bool armDeadlineCall(std::chrono::steady_clock::time_point, void (*)()) { return false; }
void disarmDeadlineCall() {}

}  // namespace tw::platform

#include "platform/platform_win32.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "style/output.h"
#include "style/style.h"
#include "style/switch.h"
#include "util/utf8.h"

namespace tw::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Points standard output elsewhere for the length of a test.
struct StdoutRedirect {
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  explicit StdoutRedirect(HANDLE h) { SetStdHandle(STD_OUTPUT_HANDLE, h); }
  ~StdoutRedirect() { SetStdHandle(STD_OUTPUT_HANDLE, saved); }
};

// The styling switch must see only standard output.
void clearStylingEnvironment() {
  _putenv_s("NO_COLOR", "");
  _putenv_s("TERM", "");
}

int writeText(std::string_view text) { return writeAll(Stream::Out, std::span<const std::string_view>(&text, 1)); }

TEST(Win32UTF8, ConvertsStrictlyAndMarksLoneSurrogates) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"P@ssw0rd1", "P@ssw0rd1"},
      {"two and three bytes", L"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
      {"lone high surrogate inside", L"a\xd800z",
       "a\xff"
       "z"},
      {"lone high surrogate at the end", L"x\xd83d", "x\xff"},
      {"lone low surrogate", L"\xdc00y",
       "\xff"
       "y"},
      {"pair in the wrong order", L"\xde00\xd83d", "\xff\xff"},
  };
  for (const Case& c : cases) {
    const std::string got = utf8FromWide(c.wide);
    EXPECT_EQ(got, c.utf8) << c.name;
    EXPECT_EQ(isWellFormedUTF8(got), c.utf8.find('\xff') == std::string::npos) << c.name;
  }
}

TEST(Win32Arguments, SplitsTheWideCommandLineIntoUTF8) {
  const std::vector<std::string> args = argumentsFromCommandLine(
      L"C:\\tw\\tarnwick.exe check -a \"tw key\" -password p\u00e4ss\xd800w \"say \\\"hi\\\"\"");
  const std::vector<std::string> expected = {"C:\\tw\\tarnwick.exe", "check",     "-a", "tw key", "-password",
                                             "p\xc3\xa4ss\xffw",     "say \"hi\""};
  EXPECT_EQ(args, expected);
}

TEST(Win32StandardOutput, NamedPipe) {
  const wchar_t* path = L"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-to-master";
  Handle server(CreateNamedPipeW(path, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_NE(server.get(), INVALID_HANDLE_VALUE);
  Handle client(CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(client.get(), INVALID_HANDLE_VALUE);
  StdoutRedirect redirect(client.get());

  EXPECT_EQ(stdoutFileType(), FileType::Pipe);
  EXPECT_FALSE(stdoutIsTerminal());
  EXPECT_FALSE(getConsoleMode());
  EXPECT_FALSE(getConsoleAttributes());
  EXPECT_EQ(stdoutPipeName(), std::optional<std::string>("\\msys-1888ae32e00d56aa-pty0-to-master"));
  clearStylingEnvironment();
  initStyling();
  EXPECT_TRUE(stylingOn()) << "a Cygwin/MSYS pseudo-terminal pipe";

  const std::string_view pieces[] = {"ab", "", "c\n"};
  EXPECT_EQ(writeAll(Stream::Out, pieces), 0);
  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string_view(buffer, got), "abc\n");

  server.reset();
  EXPECT_EQ(writeText("gone"), EPIPE);
}

TEST(Win32StandardOutput, DiskFile) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"tw", 0, name), 0u);
  Handle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
  StdoutRedirect redirect(file.get());

  EXPECT_EQ(stdoutFileType(), FileType::Disk);
  EXPECT_FALSE(stdoutIsTerminal());
  EXPECT_FALSE(stdoutPipeName());
  clearStylingEnvironment();
  initStyling();
  EXPECT_FALSE(stylingOn());

  EXPECT_EQ(writeText("\xe2\x9c\x85 200 OK\n"), 0);
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  char buffer[32] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string_view(buffer, got), "\xe2\x9c\x85 200 OK\n");
}

// Needs standard output to be a console; the cross-build script provides one
// (wine's, on a pseudo-terminal).
TEST(Win32StandardOutput, ConsoleWithoutVirtualTerminalProcessing) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) == 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "standard output is not a console";
    GTEST_SKIP() << "standard output is not a console";
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  const WORD start = info.wAttributes;
  // The console as an old one finds it.
  ASSERT_TRUE(SetConsoleMode(out, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));

  clearStylingEnvironment();
  initStyling();
  EXPECT_TRUE(stylingOn());
  DWORD switched = 0;
  ASSERT_TRUE(GetConsoleMode(out, &switched));
  EXPECT_EQ(switched & 5, 5u) << "processed output and virtual-terminal processing added";

  writeText("\n");
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  const COORD at = info.dwCursorPosition;
  printStyledMessage(errorStyle, "RED");
  char text[3] = {};
  WORD attributes[3] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterA(out, text, 3, at, &n));
  EXPECT_EQ(std::string_view(text, n), "RED");
  ASSERT_TRUE(ReadConsoleOutputAttribute(out, attributes, 3, at, &n));
  for (WORD a : attributes) EXPECT_EQ(a, (start & ~0x0f) | FOREGROUND_RED);
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  EXPECT_EQ(info.wAttributes, start) << "the end sequence restores the attributes of the start";

  SetConsoleMode(out, mode);
}

}  // namespace
}  // namespace tw::platform

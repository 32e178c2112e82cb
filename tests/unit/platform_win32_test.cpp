#include "platform/platform_win32.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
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

// Points a standard handle elsewhere for the length of a test.
struct StdHandleRedirect {
  DWORD which;
  HANDLE saved;
  StdHandleRedirect(DWORD w, HANDLE h) : which(w), saved(GetStdHandle(w)) { SetStdHandle(which, h); }
  StdHandleRedirect(const StdHandleRedirect&) = delete;
  StdHandleRedirect& operator=(const StdHandleRedirect&) = delete;
  ~StdHandleRedirect() { SetStdHandle(which, saved); }
};

// The styling switch must see only standard output.
void clearStylingEnvironment() {
  _putenv_s("NO_COLOR", "");
  _putenv_s("TERM", "");
}

int writeText(std::string_view text, Stream stream = Stream::Out) {
  return writeAll(stream, std::span<const std::string_view>(&text, 1));
}

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// A console screen buffer of the test's own as standard output and error, on
// a console whose output code page is not UTF-8. The process needs a console
// (under wine, tests/wine/console.sh gives it one); without one the test is
// skipped, except in CI.
class Win32Console : public ::testing::Test {
 protected:
  void SetUp() override {
    const HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE) {
      if (inCI()) FAIL() << "the process has no console";
      GTEST_SKIP() << "the process has no console";
    }
    buffer_.reset(buffer);
    ASSERT_TRUE(SetConsoleOutputCP(437));
    out_.emplace(STD_OUTPUT_HANDLE, buffer);
    err_.emplace(STD_ERROR_HANDLE, buffer);
  }
  void TearDown() override { SetConsoleOutputCP(savedCodePage_); }

  HANDLE buffer() const { return buffer_.get(); }

  // The characters from the top left corner to the cursor.
  std::wstring shown() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(buffer(), &info) == 0) return L"(no buffer information)";
    const DWORD cells = static_cast<DWORD>(info.dwCursorPosition.Y) * static_cast<DWORD>(info.dwSize.X) +
                        static_cast<DWORD>(info.dwCursorPosition.X);
    std::wstring text(cells, L'\0');
    DWORD n = 0;
    if (ReadConsoleOutputCharacterW(buffer(), text.data(), cells, COORD{0, 0}, &n) == 0) return L"(unreadable)";
    text.resize(n);
    return text;
  }

 private:
  UINT savedCodePage_ = GetConsoleOutputCP();
  Handle buffer_;
  std::optional<StdHandleRedirect> out_, err_;
};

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

TEST(Win32UTF8, IncompleteTail) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t tail;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 0},
      {"two bytes complete", "caf\xc3\xa9", 0},
      {"two bytes, one there", "caf\xc3", 1},
      {"three bytes, one there", "a\xe2", 1},
      {"three bytes, two there", "a\xe2\x9c", 2},
      {"three bytes complete", "\xe2\x9c\x85", 0},
      {"four bytes, three there", "\xf0\x9f\x98", 3},
      {"four bytes complete", "\xf0\x9f\x98\x80", 0},
      {"complete, then a lead byte", "\xe2\x9c\x85\xf0", 1},
      {"continuation bytes without a lead", "a\x80\x80\x80", 0},
      {"a byte that begins no character", "a\xff", 0},
      {"an overlong lead", "a\xc0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(incompleteUTF8Tail(c.text), c.tail) << c.name;
}

TEST(Win32Arguments, SplitsTheWideCommandLineIntoUTF8) {
  const std::vector<std::string> args = argumentsFromCommandLine(
      L"C:\\tw\\tarnwick.exe check -a \"tw key\" -password p\u00e4ss\xd800w \"say \\\"hi\\\"\"");
  const std::vector<std::string> expected = {"C:\\tw\\tarnwick.exe", "check",     "-a", "tw key", "-password",
                                             "p\xc3\xa4ss\xffw",     "say \"hi\""};
  EXPECT_EQ(args, expected);
}

// The environment is read as the system holds it, in UTF-16, and handed on
// as UTF-8 like the arguments, whatever the ANSI code page can hold.
TEST(Win32Environment, ReadsTheWideEnvironmentAsUTF8) {
  struct Case {
    std::string name;
    const wchar_t* value;  // nullptr: not set
    std::optional<std::string> expected;
  };
  const std::wstring longValue(100, L'\u65e5');
  std::string longExpected;
  for (int i = 0; i < 100; ++i) longExpected += "\xe6\x97\xa5";
  const std::vector<Case> cases = {
      {"Latin", L"cl\u00e9", "cl\xc3\xa9"},
      {"Japanese", L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"outside the BMP", L"k\U0001F511", "k\xf0\x9f\x94\x91"},
      {"lone surrogate marked",
       L"a\xd800"
       L"b",
       "a\xff"
       "b"},
      {"longer than the first try", longValue.c_str(), longExpected},
      {"empty", L"", ""},
      {"not set", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"TW_TEST_VALUE", c.value)) << c.name;
    const char* got = environmentValue("TW_TEST_VALUE");
    EXPECT_EQ(got == nullptr ? std::nullopt : std::optional<std::string>(got), c.expected) << c.name;
  }
  SetEnvironmentVariableW(L"TW_TEST_VALUE", nullptr);
}

// A UTF-8 path is looked up by its wide form, as OpenSSL opens it: a folder
// named with characters outside the ANSI code page is found.
TEST(Win32Paths, KindOfAUTF8Path) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring dir = std::wstring(temp) + L"tw-\u65e5\u672c";
  const std::wstring file = dir + L"\\ca.pem";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  {
    const Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(h.get(), INVALID_HANDLE_VALUE);
  }
  const std::string dirUTF8 = utf8FromWide(dir);
  EXPECT_EQ(pathKind(dirUTF8), PathKind::Directory);
  EXPECT_EQ(pathKind(dirUTF8 + "\\ca.pem"), PathKind::File);
  EXPECT_EQ(pathKind(dirUTF8 + "\\missing.pem"), PathKind::Missing);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST(Win32StandardOutput, NamedPipe) {
  const wchar_t* path = L"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-to-master";
  Handle server(CreateNamedPipeW(path, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_NE(server.get(), INVALID_HANDLE_VALUE);
  Handle client(CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(client.get(), INVALID_HANDLE_VALUE);
  StdHandleRedirect redirect(STD_OUTPUT_HANDLE, client.get());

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
  StdHandleRedirect redirect(STD_OUTPUT_HANDLE, file.get());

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

  // A character cut between two writes is not held back: the bytes go out as
  // they come.
  EXPECT_EQ(writeText("caf\xc3"), 0);
  EXPECT_EQ(GetFileSize(file.get(), nullptr), got + 4);
  EXPECT_EQ(writeText("\xa9\n"), 0);
  SetFilePointer(file.get(), static_cast<LONG>(got), nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string_view(buffer, got), "caf\xc3\xa9\n");
}

TEST(Win32StandardStreams, BinaryMode) {
  for (FILE* stream : {stdout, stderr}) {
    (void)_setmode(_fileno(stream), _O_TEXT);
    prepareStandardStreams();
    EXPECT_EQ(_setmode(_fileno(stream), _O_BINARY), _O_BINARY) << (stream == stdout ? "stdout" : "stderr");
  }
}

// UTF-8 reaches the console as the characters it encodes, although its code
// page (437) is not UTF-8; a character split over writes comes out whole.
TEST_F(Win32Console, WritesUTF8AsCharacters) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string_view>> writes;  // the pieces of each write
    std::wstring shown;
  };
  const Case cases[] = {
      {"one write", {{"\xe2\x9c\x85 200 OK caf\xc3\xa9 \xe2\x9d\x8c"}}, L"\u2705 200 OK caf\u00e9 \u274c"},
      {"pieces of one write", {{"\xe2\x9c", "\x85", " \xc3", "\xa9"}}, L"\u2705 \u00e9"},
      {"a character over two writes", {{"caf\xc3"}, {"\xa9!"}}, L"caf\u00e9!"},
      {"a character over three writes", {{"\xe2"}, {"\x9c"}, {"\x85"}}, L"\u2705"},
      {"four bytes over two writes", {{"\xf0\x9f"}, {"\x98\x80"}}, L"\U0001F600"},
      {"bytes that form no character", {{"a\xff"}, {"b"}}, L"a\ufffdb"},
      {"a character never finished", {{"a\xe2\x9c"}, {"b"}}, L"a\ufffdb"},
  };
  for (const Stream stream : {Stream::Out, Stream::Err}) {
    for (const Case& c : cases) {
      const char* name = stream == Stream::Out ? "stdout" : "stderr";
      ASSERT_TRUE(SetConsoleCursorPosition(buffer(), COORD{0, 0}));
      for (const auto& pieces : c.writes) EXPECT_EQ(writeAll(stream, pieces), 0) << c.name << ", " << name;
      EXPECT_EQ(shown(), c.shown) << c.name << ", " << name;
    }
  }
}

TEST_F(Win32Console, WithoutVirtualTerminalProcessing) {
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(buffer(), &mode));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer(), &info));
  const WORD start = info.wAttributes;
  // The console as an old one finds it.
  ASSERT_TRUE(SetConsoleMode(buffer(), mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));

  clearStylingEnvironment();
  initStyling();
  EXPECT_TRUE(stylingOn());
  DWORD switched = 0;
  ASSERT_TRUE(GetConsoleMode(buffer(), &switched));
  EXPECT_EQ(switched & 5, 5u) << "processed output and virtual-terminal processing added";

  // The translating writer: the colour through the attributes, the text
  // (here with a mark and an accent) through the console's UTF-16 writes.
  struct Case {
    const char* message;
    std::wstring shown;
  };
  const Case cases[] = {{"RED", L"RED"},
                        {"\xe2\x9d\x8c R\xc3\xa9"
                         "D",
                         L"\u274c R\u00e9D"}};
  for (const Case& c : cases) {
    writeText("\n");
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer(), &info));
    const COORD at = info.dwCursorPosition;
    printStyledMessage(errorStyle, c.message);
    std::wstring text(c.shown.size(), L'\0');
    std::vector<WORD> attributes(c.shown.size());
    DWORD n = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(buffer(), text.data(), static_cast<DWORD>(text.size()), at, &n));
    EXPECT_EQ(text.substr(0, n), c.shown);
    ASSERT_TRUE(ReadConsoleOutputAttribute(buffer(), attributes.data(), static_cast<DWORD>(attributes.size()), at, &n));
    for (WORD a : attributes) EXPECT_EQ(a, (start & ~0x0f) | FOREGROUND_RED) << c.message;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer(), &info));
    EXPECT_EQ(info.wAttributes, start) << "the end sequence restores the attributes of the start";
  }
}

}  // namespace
}  // namespace tw::platform

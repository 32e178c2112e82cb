/*
 * Stands in for the platform layer with one in-memory Console, so that code under test sees the
 * settings a test chose and its output gathers in a string. Getters read that shared state;
 * setters and writes change it. Environment variables are the exception: they are the process's
 * own and outlive a fresh Console.
 */
#include "fake_console.h"

#include <cstdio>
#include <cstdlib>

namespace tw {

fake::Console& fake::console() {
  static Console c;
  return c;
}

void fake::setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value makes _putenv_s remove the variable, so here "" and null come to the same.
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

namespace platform {

using fake::console;

bool isWindows() { return console().windows; }

bool stdoutIsTerminal() { return console().terminal; }

const char* environmentValue(const char* name) { return std::getenv(name); }

std::optional<std::uint32_t> getConsoleMode() { return console().mode; }

bool setConsoleMode(std::uint32_t mode) {
  console().modesSet.push_back(mode);
  if (console().setModeFails || !console().mode) return false;
  console().mode = mode;
  return true;
}

std::optional<std::uint16_t> getConsoleAttributes() { return console().attributes; }

bool setConsoleAttributes(std::uint16_t attributes) {
  if (!console().mode) return false;
  console().attributes = attributes;
  // The largest value, 0xffff, gives "{ffff}": six characters and the terminator fit in the eight
  // bytes.
  char mark[8];
  std::snprintf(mark, sizeof mark, "{%02x}", static_cast<unsigned>(attributes));
  console().shown += mark;
  return true;
}

FileType stdoutFileType() { return console().fileType; }

std::optional<std::string> stdoutPipeName() { return console().pipeName; }

int writeAll(Stream stream, std::span<const std::string_view> pieces) {
  if (stream != Stream::Out) return 0;
  if (console().writeError != 0) return console().writeError;
  for (auto piece : pieces) console().shown += piece;
  return 0;
}

std::string errorText(int err) { return "error " + std::to_string(err); }

char** utf8Arguments(int&, char** argv) { return argv; }

}  // namespace platform

}  // namespace tw

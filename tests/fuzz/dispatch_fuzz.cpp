// The command line, in process: the option parser and dispatch with the
// request step replaced by a recorder. Arguments are the input's bytes split
// at NUL bytes (an empty input is a run without arguments); each lives in an allocation of exactly its size, so that
// blanking the values can be seen to stay inside them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/dispatch.h"
#include "fuzz_check.h"
#include "rules/endpoints.h"
#include "util/text.h"

namespace {

struct Recorded {
  int calls = 0;
  std::string key;
  std::string address;
  tw::RequestObject object;
  bool post = false;
};

Recorded recorded;
constexpr int kRequestStatus = 7;  // tells a request's own status apart from dispatch's

int recordGet(std::string_view key, std::string_view address) {
  ++recorded.calls;
  recorded.key = key;
  recorded.address = address;
  return kRequestStatus;
}

int recordPost(std::string_view key, std::string_view address, const tw::RequestObject& object) {
  ++recorded.calls;
  recorded.key = key;
  recorded.address = address;
  recorded.object = object;
  recorded.post = true;
  return kRequestStatus;
}

// Whether value is one of the arguments or what follows the first "=" in one,
// with the blanks and tabs around it removed where trimmed says.
bool typedAsValue(const std::vector<std::string>& args, std::string_view value, bool trimmed = false) {
  const auto same = [&](std::string_view typed) { return (trimmed ? tw::trimBlanks(typed) : typed) == value; };
  for (const auto& arg : args) {
    if (same(arg)) return true;
    const std::size_t eq = arg.find('=');
    if (eq != std::string::npos && same(std::string_view(arg).substr(eq + 1))) return true;
  }
  return false;
}

}  // namespace

// The program writes its messages, help screen and listing to standard output
// and error; libFuzzer's "-close_fd_mask=3" sends both to /dev/null while
// keeping its own reports. It is added here unless the run names a mask itself.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char mask[] = "-close_fd_mask=3";
  args.assign(*argv, *argv + *argc);
  for (char* arg : args) {
    if (std::strncmp(arg, "-close_fd_mask=", 15) == 0) return 0;
  }
  args.insert(args.begin() + 1, mask);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> typed{"tarnwick"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; size > 0;) {  // no input: no arguments
    const std::size_t nul = input.find('\0', start);
    typed.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const auto& arg : typed) {
    storage.emplace_back(arg.begin(), arg.end());
    storage.back().push_back('\0');
  }
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  recorded = Recorded{};
  const int status = tw::dispatch(static_cast<int>(typed.size()), argv.data(), tw::Requests{recordGet, recordPost});

  FUZZ_CHECK(recorded.calls <= 1, "one run sends at most one request");
  if (recorded.calls == 1) {
    FUZZ_CHECK(status == kRequestStatus, "a request's status is the run's status");
    FUZZ_CHECK(!recorded.key.empty() && typedAsValue(typed, recorded.key, true),
               "the key sent is the key typed, blanks and tabs around it removed");
    FUZZ_CHECK(tw::trimBlanks(recorded.key) == recorded.key, "no key begins or ends with a blank");
    FUZZ_CHECK(recorded.address.starts_with(tw::serviceBaseAddress()), "requests go to the service");
    FUZZ_CHECK(recorded.post == (typed.at(1) == "check"), "only check posts");
    if (recorded.post) {
      FUZZ_CHECK(recorded.object.size() == 1, "a check sends one input");
      const std::string& value = recorded.object.begin()->second;
      FUZZ_CHECK(!value.empty() && typedAsValue(typed, value), "the input sent is an input typed");
      FUZZ_CHECK(fuzz::wellFormedUTF8(value), "no input that is not UTF-8 is sent");
    }
  } else {
    FUZZ_CHECK(status == 0 || status == 1 || status == 2, "exit status without a request");
  }

  // Blanking changes bytes to "x" in place and nothing else.
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const std::string_view now(storage[i].data(), storage[i].size() - 1);
    FUZZ_CHECK(storage[i].back() == '\0' && std::strlen(argv[i]) == typed[i].size(), "argument keeps its length");
    for (std::size_t k = 0; k < now.size(); ++k) {
      FUZZ_CHECK(now[k] == typed[i][k] || now[k] == 'x', "argument bytes only become x");
    }
  }
  return 0;
}

#include "style/output.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "style/style.h"
#include "style/switch.h"

namespace tw {
namespace {

using Writes = std::vector<std::string>;

// The writes a print makes, each write separately, with the style table
// starting empty every time.
Writes writesOf(bool styled, const std::function<void()>& print) {
  return test::capture(
             [&] {
               print();
               return 0;
             },
             styled ? test::terminalOutput() : test::plainOutput(), test::Capture::Writes)
      .writes;
}

struct Case {
  std::string name;
  bool styled;
  std::function<void()> print;
  Writes expected;
};

TEST(StyledOutput, Writes) {
  // clang-format off
  const std::vector<Case> cases = {
      // printStyledMessage, styling off: one write of the text.
      {"message gets a line break", false, [] { printStyledMessage(errorStyle, "abc"); }, {"abc\n"}},
      {"message keeps its line break", false, [] { printStyledMessage(errorStyle, "abc\n"); }, {"abc\n"}},
      {"empty message is a line break", false, [] { printStyledMessage(errorStyle, ""); }, {"\n"}},
      {"inner line break is not the end", false, [] { printStyledMessage(errorStyle, "a\nb"); }, {"a\nb\n"}},
      {"no arguments: % written unchanged", false, [] { printStyledMessage(errorStyle, "100% %s %q %%"); },
       {"100% %s %q %%\n"}},
      {"argument filled, not re-expanded", false,
       [] { printStyledMessage(errorStyle, "Unknown command: %s\n", {"x%sy"}); }, {"Unknown command: x%sy\n"}},
      {"line break appended before filling", false, [] { printStyledMessage(errorStyle, "%s", {"a"}); }, {"a\n"}},

      // printStyledFormat, styling off: the filled template, nothing added.
      {"format status line", false, [] { printStyledFormat(successStyle, "\n\u2705 %s\n", {"200 OK"}); },
       {"\n\u2705 200 OK\n"}},
      {"format adds no line break", false, [] { printStyledFormat(errorStyle, "abc %s", {"x"}); }, {"abc x"}},
      {"format %%", false, [] { printStyledFormat(errorStyle, "%s%%", {"5"}); }, {"5%"}},

      // Styling on: start sequence, text, general end sequence, three writes.
      {"error message", true, [] { printStyledMessage(errorStyle, "abc"); }, {"\x1b[31m", "abc\n", "\x1b[0m"}},
      {"warning message", true, [] { printStyledMessage(warningStyle, "w"); }, {"\x1b[33m", "w\n", "\x1b[0m"}},
      {"success message", true, [] { printStyledMessage(successStyle, "s\n"); }, {"\x1b[32m", "s\n", "\x1b[0m"}},
      {"two parameters end with the general end", true, [] { printStyledMessage(headingStyle, "h"); },
       {"\x1b[97;1m", "h\n", "\x1b[0m"}},
      {"styled message with % and no arguments", true, [] { printStyledMessage(errorStyle, "100%"); },
       {"\x1b[31m", "100%\n", "\x1b[0m"}},
      {"styled format", true, [] { printStyledFormat(errorStyle, "\n\u274c %s\n", {"404 Not Found"}); },
       {"\x1b[31m", "\n\u274c 404 Not Found\n", "\x1b[0m"}},

      // The style table: each style is made on first use, NO_COLOR read then.
      {"NO_COLOR at first use keeps that style plain", true,
       [] {
         setenv("NO_COLOR", "1", 1);
         printStyledMessage(errorStyle, "a");
         unsetenv("NO_COLOR");
         printStyledMessage(errorStyle, "b");
         printStyledMessage(warningStyle, "c");
       },
       {"a\n", "b\n", "\x1b[33m", "c\n", "\x1b[0m"}},
      {"NO_COLOR after first use does not change that style", true,
       [] {
         printStyledMessage(errorStyle, "a");
         setenv("NO_COLOR", "1", 1);
         printStyledMessage(errorStyle, "b");
         printStyledMessage(warningStyle, "c");
       },
       {"\x1b[31m", "a\n", "\x1b[0m", "\x1b[31m", "b\n", "\x1b[0m", "c\n"}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(writesOf(c.styled, c.print), c.expected) << c.name;
}

std::string joined(const Writes& writes) {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

// A message made ready to be written later (the deadline's ending) has the
// bytes printStyledMessage writes, in every style, styled or not.
TEST(StyledOutput, TextMadeReadyIsWhatIsWritten) {
  const std::span<const int> styles[] = {errorStyle, successStyle, warningStyle, headingStyle};
  for (const bool styled : {false, true})
    for (const std::span<const int> style : styles)
      for (const std::string text : {"Request failed: Get \"https://x/\": deadline exceeded\n", "a\nb\n"}) {
        const Writes written = writesOf(styled, [&] { printStyledMessage(style, text); });
        const Writes ready = writesOf(styled, [&] { writeStyled(styledText(style, text)); });
        EXPECT_EQ(joined(ready), joined(written)) << styled << " " << style[0] << " " << text;
        EXPECT_EQ(ready.size(), 1U);
      }
}

}  // namespace
}  // namespace tw

namespace tw::test {

// A pure virtual function called while the object is being made, through a
// pointer the compiler cannot see through, as a real slip would be. Outside
// the unnamed namespace: there the compiler knows every class derived from
// HalfMade and calls the one override directly.
struct HalfMade {
  HalfMade() {
    HalfMade* volatile self = this;
    self->first();
  }
  virtual ~HalfMade() = default;
  virtual void first() = 0;
};
struct Made : HalfMade {
  void first() override {}
};

}  // namespace tw::test

namespace tw {
namespace {

// The address space this process has mapped, in bytes.
rlim_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Whether an address-space limit set here is one the system keeps (an
// emulator that runs the tests may take the call and apply nothing). The
// limit is set to the largest finite value and put back.
bool addressSpaceLimitApplies() {
  rlimit old{};
  if (getrlimit(RLIMIT_AS, &old) != 0) return false;
  const rlim_t probe = old.rlim_cur == RLIM_INFINITY ? RLIM_INFINITY - 1 : old.rlim_cur - 1;
  rlimit set = {probe, old.rlim_max};
  rlimit seen{};
  const bool applied = setrlimit(RLIMIT_AS, &set) == 0 && getrlimit(RLIMIT_AS, &seen) == 0 && seen.rlim_cur == probe;
  setrlimit(RLIMIT_AS, &old);
  return applied;
}

// Memory really runs out: every allocation the limit leaves room for is kept,
// and so is every std::bad_alloc thrown for one that failed, until not even
// the runtime's emergency reserve has room for the next one and the throw
// itself ends in std::terminate.
[[noreturn]] void exhaustMemory() {
  static std::vector<std::exception_ptr> thrown;
  thrown.reserve(1 << 16);
  static char* volatile kept = nullptr;
  const rlim_t limit = mappedBytes() + (64 << 20);
  const rlimit set = {limit, limit};
  if (setrlimit(RLIMIT_AS, &set) != 0) std::_Exit(3);
  for (std::size_t made = 0; made < (std::size_t{1} << 30); made += 1024) {
    try {
      kept = new char[1024];
    } catch (...) {
      if (thrown.size() == thrown.capacity()) std::_Exit(4);
      thrown.push_back(std::current_exception());
    }
  }
  std::_Exit(kept != nullptr ? 5 : 6);  // the limit did not hold
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// How the program ends when std::terminate is called: out of memory (status
// 1 and the message) only when memory ran out, so that the runtime could not
// make the exception being thrown; every other termination is a bug and
// aborts.
TEST(Termination, OutOfMemoryOnlyWhenMemoryRanOut) {
  // Forked without a new exec, which an emulator running the tests could not do.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct TerminateCase {
    std::string name;
    void (*run)();
    bool outOfMemory;
  };
  const std::vector<TerminateCase> cases = {
      {"an exception nobody catches",
       [] {
         try {
           throw std::runtime_error("x");
         } catch (...) {
           std::terminate();
         }
       },
       false},
      {"throw; outside a handler", [] { throw; }, false},
      {"a pure virtual call", [] { const test::Made made; }, false},
      {"a joinable std::thread destroyed", [] { const std::thread running([] {}); }, false},
      {"memory exhausted under an address-space limit", exhaustMemory, true},
  };
  for (const TerminateCase& c : cases) {
    const auto end = [&c] {
      reportOutOfMemory();
      c.run();
    };
    if (!c.outOfMemory) {
      EXPECT_EXIT(end(), testing::KilledBySignal(SIGABRT), "") << c.name;
    } else if (kSanitized) {
      // The sanitizers' allocator reserves more address space than any
      // limit here leaves, and reports an allocation that fails.
    } else if (!addressSpaceLimitApplies()) {
      std::cout << "skipped: " << c.name << ": the address-space limit is not applied here\n";
    } else {
      EXPECT_EXIT(end(), testing::ExitedWithCode(1), "^tarnwick: out of memory\n$") << c.name;
    }
  }
}

}  // namespace
}  // namespace tw

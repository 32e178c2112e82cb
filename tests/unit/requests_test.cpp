/*
 * Checks what printJSON writes to standard output for a gathered HTTP reply, and how the output is
 * divided into writes. Each row is turned into an HttpReply and printed in a child process, and
 * the captured writes, status and error output are compared with the row. The first test prints as
 * if to a file or pipe, where bytes pass unchanged; the second as if to a terminal, where control
 * bytes from the server are made visible.
 */
#include "client/requests.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "child_run.h"
#include "style/switch.h"

namespace tw {
namespace {

using namespace std::string_literals;
using Writes = std::vector<std::string>;

struct Case {
  std::string name;
  bool styled;
  int code;
  std::string statusText;
  std::vector<std::string> chunks;  // the body as it was gathered
  std::string readFailure;
  Writes expected;  // each write to standard output
  int status;
};

// printJSON on the reply the case describes, in a child; each write apart.
test::ChildRun runPrintJSON(const Case& c, bool terminal) {
  HttpReply reply;
  reply.code = c.code;
  reply.statusText = c.statusText;
  reply.body.chunks = c.chunks;
  // The reply carries the total size beside the chunks, and the two have to agree. Chunks of 2, 4
  // and 2 bytes give 8, and the case that uses them expects one write of 9 bytes, the added line
  // feed included.
  for (const auto& chunk : c.chunks) reply.body.size += chunk.size();
  // The quote inside the address makes the failure message prove that it escapes what it quotes.
  reply.address = "https://h.test/v1/\"logs";
  reply.readFailure = c.readFailure;
  return test::runInChild(
      [&] {
        // Both switches are set inside the lambda, so they take effect where printJSON runs.
        setStyling(c.styled);
        setOutputIsTerminal(terminal);
        return printJSON(reply, "Get");
      },
      test::Capture::Writes);
}

void expectPrintJSON(const Case& c, bool terminal) {
  const test::ChildRun run = runPrintJSON(c, terminal);
  // One tuple, so a failing case shows all four values together. The error output has to be empty
  // even for a cut body: that message is expected among the writes to standard output.
  EXPECT_EQ(std::tuple(run.writes, run.status, run.err, run.failure),
            std::tuple(c.expected, c.status, std::string(), std::string()))
      << c.name;
}

// Anywhere but a terminal the reply is shown byte for byte.
TEST(PrintJSON, StatusLineAndBody) {
  // The check mark stands for 200 to 299 and the cross for the rest; 199, 299 and 300 test the
  // edges.
  const std::string ok = "\n\u2705 ";
  const std::string bad = "\n\u274c ";
  const std::string green = "\x1b[32m", red = "\x1b[31m", end = "\x1b[0m";
  const std::string failed =
      "Request failed: Get \"https://h.test/v1/\\\"logs\": connection lost while reading the reply body\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"200 success", false, 200, "200 OK", {"{\"a\":1}"}, "", {ok + "200 OK\n", "{\"a\":1}\n"}, 0},
      {"299 success", false, 299, "299 ", {"x"}, "", {ok + "299 \n", "x\n"}, 0},
      {"300 failure", false, 300, "300 Multiple Choices", {"x"}, "", {bad + "300 Multiple Choices\n", "x\n"}, 0},
      {"304 failure", false, 304, "304 Not Modified", {}, "", {bad + "304 Not Modified\n", "\n"}, 0},
      {"404 failure", false, 404, "404 Not Found", {"{}"}, "", {bad + "404 Not Found\n", "{}\n"}, 0},
      {"500 failure", false, 500, "500 Oops", {"{}"}, "", {bad + "500 Oops\n", "{}\n"}, 0},
      {"199 failure", false, 199, "199 Odd", {"{}"}, "", {bad + "199 Odd\n", "{}\n"}, 0},
      {"styled success", true, 200, "200 OK", {"{}"}, "", {green, ok + "200 OK\n", end, "{}\n"}, 0},
      {"styled 299", true, 299, "299 ", {"{}"}, "", {green, ok + "299 \n", end, "{}\n"}, 0},
      {"styled 300", true, 300, "300 Multiple Choices", {"{}"}, "", {red, bad + "300 Multiple Choices\n", end, "{}\n"},
       0},
      {"styled 304", true, 304, "304 Not Modified", {"{}"}, "", {red, bad + "304 Not Modified\n", end, "{}\n"}, 0},
      {"styled 404", true, 404, "404 Not Found", {"{}"}, "", {red, bad + "404 Not Found\n", end, "{}\n"}, 0},
      {"styled 500", true, 500, "500 Internal Server Error", {"{}"}, "",
       {red, bad + "500 Internal Server Error\n", end, "{}\n"}, 0},
      {"empty body", false, 200, "200 OK", {}, "", {ok + "200 OK\n", "\n"}, 0},
      {"body ending in a line break", false, 200, "200 OK", {"{}\n"}, "", {ok + "200 OK\n", "{}\n\n"}, 0},
      {"body of several chunks in one write", true, 200, "200 OK", {"ab", "\x1b[1m", std::string("\0\xff", 2)}, "",
       {green, ok + "200 OK\n", end, std::string("ab\x1b[1m\0\xff\n", 9)}, 0},
      {"status text printed unchanged", false, 200, "200 %s 100%", {"x"}, "", {ok + "200 %s 100%\n", "x\n"}, 0},
      {"cut body reported after what arrived", false, 200, "200 OK", {"par"},
       "connection lost while reading the reply body", {ok + "200 OK\n", "par\n", failed}, 1},
      {"cut body, styled", true, 404, "404 Not Found", {"par"}, "connection lost while reading the reply body",
       {red, bad + "404 Not Found\n", end, "par\n", red, failed, end}, 1},
      {"cut before any body", false, 200, "200 OK", {}, "connection lost while reading the reply body",
       {ok + "200 OK\n", "\n", failed}, 1},
  };
  // clang-format on
  for (const Case& c : cases) expectPrintJSON(c, false);
}

// On a terminal the server's status text and body have their controls shown,
// not obeyed; the program's own sequences and messages are untouched.
TEST(PrintJSON, TerminalShowsServerControls) {
  // The styled and unstyled rows expect the same escaping, so it hangs on the terminal and not on
  // the styling. In the row of several chunks, the two bytes of an e acute lie in different chunks
  // and still come out as one character.
  const std::string ok = "\n\u2705 ";
  const std::string green = "\x1b[32m", red = "\x1b[31m", end = "\x1b[0m";
  // The literal is broken after \x9b because the 1 that follows would be read as another hex
  // digit. The s suffix keeps the NUL byte, at which a plain C string would end.
  const std::string hostile =
      "a\x1b]52;c;eA==\x07"
      "b\x1b[2J\r\nc\rd\te\xc2\x9b"
      "1m\xff\x00\xc3\xa9\n"s;
  // Tab, line feed, the e acute and the carriage return before a line feed pass; the carriage
  // return before d becomes \x0d, and the two bytes of U+009B are written out one by one.
  const std::string shown = "a\\x1b]52;c;eA==\\x07b\\x1b[2J\r\nc\\x0dd\te\\xc2\\x9b1m\\xff\\x00\xc3\xa9\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"styled", true, 200, "200 \x1b[2JOK", {hostile}, "", {green, ok + "200 \\x1b[2JOK\n", end, shown + "\n"}, 0},
      {"unstyled", false, 200, "200 \x1b[2JOK", {hostile}, "", {ok + "200 \\x1b[2JOK\n", shown + "\n"}, 0},
      {"body of several chunks", false, 200, "200 OK", {"a\x1b", "b\xc3", "\xa9"}, "",
       {ok + "200 OK\n", "a\\x1bb\xc3\xa9\n"}, 0},
      {"cut body", true, 200, "200 OK", {"\x1b[2J"}, "connection lost while reading the reply body",
       {green, ok + "200 OK\n", end, "\\x1b[2J\n", red,
        "Request failed: Get \"https://h.test/v1/\\\"logs\": connection lost while reading the reply body\n", end},
       1},
  };
  // clang-format on
  for (const Case& c : cases) expectPrintJSON(c, true);
}

}  // namespace
}  // namespace tw

/*
 * Runs dispatch in-process on made-up command lines and checks what the outside would see: both
 * output streams, the exit status, the requests sent and what is left in argv. runDispatch builds
 * argv, resets the shared gCalls and gRequestStatus, and hands dispatch two recorders in place of
 * real requests. The tables then compare whole outcomes, so an unexpected request or a stray byte
 * on either stream fails a case. Because the recorders are plain functions writing to globals,
 * runs must follow one another and cannot overlap.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "capture.h"
#include "config.h"
#include "expected_text.h"
#include "style/switch.h"

namespace tw {
namespace {

using test::kHelpScreen;
using test::optionListingFor;
using test::styledHelpScreen;

// One call of a request operation, as the recorders saw it.
struct Call {
  std::string op;  // "get" or "post"
  std::string key;
  std::string address;
  // Stays empty for a get; the posts expected here have exactly one member, such as password=pw,
  // so a second input sent along would make the comparison fail.
  RequestObject object;
  bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Call. PrintToString quotes and escapes the text, which keeps a key such as k\xff readable in a
// failure message.
void PrintTo(const Call& c, std::ostream* os) {
  *os << c.op << " key=" << testing::PrintToString(c.key) << " address=" << c.address;
  for (const auto& [name, value] : c.object) *os << " " << name << "=" << testing::PrintToString(value);
}

// Joins by plain concatenation, so path brings its own leading slash, as in /v1/logs.
std::string address(std::string_view path) { return std::string(TARNWICK_SERVICE_URL) + std::string(path); }
Call get(std::string key, std::string_view path) { return {"get", std::move(key), address(path), {}}; }
// Builds the object with a single pair because check sends just one of its three inputs.
Call post(std::string key, std::string_view path, std::string member, std::string value) {
  return {"post", std::move(key), address(path), {{std::move(member), std::move(value)}}};
}

// The request operations dispatch hands over to, recording their calls.
std::vector<Call> gCalls;
// Returned by both recorders; runDispatch sets it before each run, so a value from an earlier test
// does not carry over.
int gRequestStatus = 0;

// The views are copied into strings because the record is compared after dispatch has returned,
// when what they point to may be gone or overwritten.
int recordGet(std::string_view key, std::string_view address) {
  gCalls.push_back({"get", std::string(key), std::string(address), {}});
  return gRequestStatus;
}
int recordPost(std::string_view key, std::string_view address, const RequestObject& object) {
  gCalls.push_back({"post", std::string(key), std::string(address), object});
  return gRequestStatus;
}

struct DispatchRun {
  test::Captured run;
  std::vector<Call> calls;
  std::vector<std::string> argvAfter;  // the option arguments as dispatch left them, up to their NUL
};

// dispatch with argv = {"tarnwick", args...}, output as given, requests
// recorded; env, if given, is set for the call.
DispatchRun runDispatch(const std::vector<std::string>& args, const StylingFacts& facts, int requestStatus = 0,
                        test::Capture capture = test::Capture::Bytes, const std::function<void()>& env = {}) {
  // Owns the bytes argv points to. dispatch writes into its arguments, so they need to be
  // modifiable copies, not the table's const strings.
  std::vector<std::string> storage{"tarnwick"};
  storage.insert(storage.end(), args.begin(), args.end());
  // Pointers are taken only once storage is complete: a later insert could move the strings and
  // leave argv dangling.
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  // As for main, argv[argc] is a null pointer; it is not counted in storage.size().
  argv.push_back(nullptr);

  DispatchRun result;
  // Cleared before the run, so that a case that sends nothing sees an empty list whatever ran
  // earlier.
  gCalls.clear();
  gRequestStatus = requestStatus;
  result.run = test::capture(
      [&] {
        // Runs inside the captured call, right before dispatch, so the variable is in place when
        // the key is looked up.
        if (env) env();
        return dispatch(static_cast<int>(storage.size()), argv.data(), Requests{recordGet, recordPost});
      },
      facts, capture);
  result.calls = gCalls;
  // Starts at 1 to leave out the program's own name, so argvAfter lines up with args. Each entry
  // is read through argv as a C string; a NUL written into a value would show up as a shortened
  // entry.
  for (std::size_t i = 1; i < storage.size(); ++i) result.argvAfter.emplace_back(argv[i]);
  return result;
}

DispatchRun runDispatch(const std::vector<std::string>& args, bool styled) {
  return runDispatch(args, styled ? test::terminalOutput() : test::plainOutput());
}

// These texts are written out here, so a changed wording in the program fails the tests until it
// is changed here too.
const std::string kMissingKey = "error: missing required -a <api-key>\n";
const std::string kMissingInput = "Missing check input: use one of -password, -sha1_hex, or -sha512_30\n";
std::string unknown(std::string_view word) { return "Unknown command: " + std::string(word) + "\n"; }
// The option comes without its dash: password gives "error: -password is not valid UTF-8 text".
std::string notUTF8(std::string_view option) { return "error: -" + std::string(option) + " is not valid UTF-8 text\n"; }
// What the parser prints for a wrong command line: the message, a line break, then the option
// listing named after set, the command word. set may be empty, as when the first argument is an
// empty string.
std::string parseError(std::string_view message, std::string_view set) {
  return std::string(message) + "\n" + optionListingFor(set);
}
// The name is passed bare and shown with one dash, however many were typed and without an attached
// value, so --nope=val is expected as -nope.
std::string undefined(std::string_view name, std::string_view set) {
  return parseError("flag provided but not defined: -" + std::string(name), set);
}

const std::string kHelp(kHelpScreen);

// Everything a run shows to the outside, compared in one assertion.
struct Outcome {
  std::string out;
  std::string err;
  // -1 is not a status the tables expect, so an Outcome left unfilled does not match a run by
  // chance.
  int status = -1;
  std::vector<Call> calls;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "\n  stdout: " << testing::PrintToString(o.out) << "\n  stderr: " << testing::PrintToString(o.err)
      << "\n  status: " << o.status << "\n  calls:  " << testing::PrintToString(o.calls);
}

// Leaves out the separate writes and argvAfter, which have tests of their own.
Outcome outcome(const DispatchRun& r) { return {r.run.out, r.run.err, r.run.status, r.calls}; }

struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program's own name
  std::string out;
  std::string err;
  int status;
  std::vector<Call> calls;
  // Turns the row into an Outcome, so that a mismatch prints both sides in full through PrintTo.
  Outcome expected() const { return {out, err, status, calls}; }
};

// The rows pin down the order of the checks. Options are parsed first, so a parse error or help
// switch ends the run before the key is looked at: check -x gives status 2, not 1. Then a missing
// key gives 1, even for an unknown command word. After that an unknown word, no check input, or an
// input that is not UTF-8 gives 2. Status 0 with no output and one call means the request was
// handed over. No arguments at all shows the help screen with status 0.
TEST(Dispatch, UnstyledRuns) {
  // Stands in the arguments and in the expected calls alike. A key loses the blanks and tabs at
  // its ends but nothing else, so " k\xff\t " is sent as k\xff, while check inputs go out
  // untouched. The last -a counts even if it is empty: -a k followed by -a "" is a missing key.
  // Parsing stops at the first argument that is no option, at a lone dash and at --, and whatever
  // follows is ignored.
  const std::string k = "k";
  // clang-format off
  const std::vector<Case> cases = {
      // No command word, or the command word without a key.
      {"no arguments: help screen", {}, kHelp, "", 0, {}},
      {"command word alone", {"check"}, kMissingKey + kHelp, "", 1, {}},
      {"unknown word without key: the key is asked for first", {"nope"}, kMissingKey + kHelp, "", 1, {}},
      {"key first: -a is the command word, parsing stops at k", {"-a", "k", "logs"}, kMissingKey + kHelp, "", 1, {}},
      {"-h as command word without key", {"-h"}, kMissingKey + kHelp, "", 1, {}},
      {"--help as command word without key", {"--help"}, kMissingKey + kHelp, "", 1, {}},
      {"help as command word without key", {"help"}, kMissingKey + kHelp, "", 1, {}},

      // Unrecognised command words with a key.
      {"help as command word with key", {"help", "-a", k}, unknown("help") + kHelp, "", 2, {}},
      {"-h as command word with key", {"-h", "-a", k}, unknown("-h") + kHelp, "", 2, {}},
      {"empty command word with key", {"", "-a", k}, "Unknown command: \n" + kHelp, "", 2, {}},
      {"Check differs by case", {"Check", "-a", k, "-password", "pw"}, unknown("Check") + kHelp, "", 2, {}},
      {"LOGS differs by case", {"LOGS", "-a", k}, unknown("LOGS") + kHelp, "", 2, {}},
      {"prefix is no command", {"chec", "-a", k}, unknown("chec") + kHelp, "", 2, {}},
      {"command word printed as typed, %s not expanded", {"%s%v", "-a", k}, unknown("%s%v") + kHelp, "", 2, {}},

      // Parse errors: plain text on standard error, listing named after the word.
      {"empty command word with parse error", {"", "-x"}, "", undefined("x", ""), 2, {}},
      {"unknown word with parse error", {"nope", "-x"}, "", undefined("x", "nope"), 2, {}},
      {"three dashes", {"logs", "---x"}, "", parseError("bad flag syntax: ---x", "logs"), 2, {}},
      {"dash and equals", {"logs", "-=x"}, "", parseError("bad flag syntax: -=x", "logs"), 2, {}},
      {"two dashes and equals", {"logs", "--=x"}, "", parseError("bad flag syntax: --=x", "logs"), 2, {}},
      {"four dashes", {"logs", "----"}, "", parseError("bad flag syntax: ----", "logs"), 2, {}},
      {"undefined name", {"logs", "-a", k, "-x"}, "", undefined("x", "logs"), 2, {}},
      {"undefined name, two dashes and value, shown with one dash and no value",
       {"logs", "--nope=val"},
       "",
       undefined("nope", "logs"),
       2,
       {}},
      {"capital A", {"logs", "-A", k}, "", undefined("A", "logs"), 2, {}},
      {"name with a suffix", {"check", "-passwordx", "p"}, "",
       undefined("passwordx", "check"), 2, {}},
      {"key option last", {"logs", "-a"}, "", parseError("flag needs an argument: -a", "logs"), 2, {}},
      {"key option last with two dashes", {"logs", "--a"}, "", parseError("flag needs an argument: -a", "logs"), 2, {}},
      {"password option last", {"check", "-a", k, "-password"}, "",
       parseError("flag needs an argument: -password", "check"), 2, {}},
      {"parse error wins over missing key", {"check", "-x"}, "", undefined("x", "check"), 2, {}},
      {"parse error after a complete check: nothing sent",
       {"check", "-a", k, "-password", "pw", "-bogus"},
       "",
       undefined("bogus", "check"),
       2,
       {}},
      {"first error only", {"logs", "-x", "-y"}, "", undefined("x", "logs"), 2, {}},
      {"error before help switch", {"logs", "-x", "-h"}, "", undefined("x", "logs"), 2, {}},

      // The help switch: listing on standard error, status 0, nothing else.
      {"-h after key", {"check", "-a", k, "-h"}, "", optionListingFor("check"), 0, {}},
      {"-help after key", {"check", "-a", k, "-help"}, "", optionListingFor("check"), 0, {}},
      {"--h after key", {"check", "-a", k, "--h"}, "", optionListingFor("check"), 0, {}},
      {"--help after key", {"check", "-a", k, "--help"}, "", optionListingFor("check"), 0, {}},
      {"-h with attached value", {"logs", "-h=1"}, "", optionListingFor("logs"), 0, {}},
      {"--help with attached empty value", {"logs", "--help="}, "", optionListingFor("logs"), 0, {}},
      {"help switch before an error", {"logs", "-h", "-x"}, "", optionListingFor("logs"), 0, {}},
      {"help switch for an unknown word", {"nope", "-h"}, "", optionListingFor("nope"), 0, {}},
      {"help switch for the empty word", {"", "-help"}, "", optionListingFor(""), 0, {}},
      {"help switch after a stray word is ignored", {"logs", "-a", k, "stray", "-h"}, "", "", 0, {get(k, "/v1/logs")}},

      // The three account commands.
      {"logs", {"logs", "-a", k}, "", "", 0, {get(k, "/v1/logs")}},
      {"plan", {"plan", "-a", k}, "", "", 0, {get(k, "/v1/user/plan")}},
      {"profile", {"profile", "-a", k}, "", "", 0, {get(k, "/v1/user/profile")}},
      {"logs ignores check inputs", {"logs", "-a", k, "-password", "pw", "-sha1_hex", "h"}, "", "", 0,
       {get(k, "/v1/logs")}},
      {"plan ignores a non-UTF-8 check input", {"plan", "-a", k, "-password", "p\xff"}, "", "", 0,
       {get(k, "/v1/user/plan")}},
      {"key passed without the blanks and tabs around it", {"logs", "-a", " k\xff\t "}, "", "", 0,
       {get("k\xff", "/v1/logs")}},
      {"key of blanks and tabs is missing", {"logs", "-a", " \t "}, kMissingKey + kHelp, "", 1, {}},

      // Option forms.
      {"two dashes", {"logs", "--a", k}, "", "", 0, {get(k, "/v1/logs")}},
      {"attached value", {"logs", "-a=k"}, "", "", 0, {get("k", "/v1/logs")}},
      {"attached value, two dashes", {"logs", "--a=k"}, "", "", 0, {get("k", "/v1/logs")}},
      {"attached value keeps further =", {"logs", "-a=x=y"}, "", "", 0, {get("x=y", "/v1/logs")}},
      {"last value wins", {"logs", "-a", "one", "-a=two"}, "", "", 0, {get("two", "/v1/logs")}},
      {"value -h is a key", {"logs", "-a", "-h"}, "", "", 0, {get("-h", "/v1/logs")}},
      {"value -- is a key", {"logs", "-a", "--"}, "", "", 0, {get("--", "/v1/logs")}},
      {"empty key attached", {"logs", "-a="}, kMissingKey + kHelp, "", 1, {}},
      {"empty key as next argument", {"logs", "-a", ""}, kMissingKey + kHelp, "", 1, {}},
      {"later empty key replaces a key", {"logs", "-a", k, "-a", ""}, kMissingKey + kHelp, "", 1, {}},

      // Where option parsing ends.
      {"stray word stops parsing: password never read", {"check", "-a", k, "stray", "-password", "pw"},
       kMissingInput + kHelp, "", 2, {}},
      {"stray word before the key", {"check", "stray", "-a", k}, kMissingKey + kHelp, "", 1, {}},
      {"lone dash ends the options", {"logs", "-a", k, "-", "-x"}, "", "", 0, {get(k, "/v1/logs")}},
      {"lone dash before the key", {"logs", "-", "-a", k}, kMissingKey + kHelp, "", 1, {}},
      {"empty argument ends the options", {"logs", "-a", k, "", "-x"}, "", "", 0, {get(k, "/v1/logs")}},
      {"-- ends the options", {"logs", "-a", k, "--", "-undefined"}, "", "", 0, {get(k, "/v1/logs")}},
      {"-- before the key", {"logs", "--", "-a", k}, kMissingKey + kHelp, "", 1, {}},

      // check: which input is sent.
      {"password wins over both hashes", {"check", "-a", k, "-sha512_30", "h5", "-sha1_hex", "h1", "-password", "pw"},
       "", "", 0, {post(k, "/check/plain", "password", "pw")}},
      {"sha1 wins over sha512", {"check", "-a", k, "-sha512_30", "h5", "-sha1_hex", "h1"}, "", "", 0,
       {post(k, "/check/sha1", "sha1_hex", "h1")}},
      {"empty password skipped", {"check", "-a", k, "-password", "", "-sha1_hex", "h1"}, "", "", 0,
       {post(k, "/check/sha1", "sha1_hex", "h1")}},
      {"sha512 prefix sent unchanged", {"check", "-a", k, "-sha512_30", "not-30-hex"}, "", "", 0,
       {post(k, "/check/sha512_30", "sha512_30", "not-30-hex")}},
      {"password sent unchanged", {"check", "-a", k, "--password= p\"w\\%s "}, "", "", 0,
       {post(k, "/check/plain", "password", " p\"w\\%s ")}},
      {"well-formed non-ASCII password", {"check", "-a", k, "-password", "p\xc3\xa9\xf0\x9f\x98\x80"}, "", "", 0,
       {post(k, "/check/plain", "password", "p\xc3\xa9\xf0\x9f\x98\x80")}},
      {"no check input", {"check", "-a", k}, kMissingInput + kHelp, "", 2, {}},
      {"only empty check inputs", {"check", "-a", k, "-password=", "-sha1_hex", "", "-sha512_30="},
       kMissingInput + kHelp, "", 2, {}},

      // check: the input to be sent must be UTF-8; the ones passed over are not examined.
      {"password not UTF-8", {"check", "-a", k, "-password", "p\xff"}, notUTF8("password"), "", 2, {}},
      {"sha1 not UTF-8 (overlong)", {"check", "-a", k, "-sha1_hex", "\xc0\x80"}, notUTF8("sha1_hex"), "", 2, {}},
      {"sha512 not UTF-8 (surrogate)", {"check", "-a", k, "-sha512_30", "\xed\xa0\x80"}, notUTF8("sha512_30"), "", 2,
       {}},
      {"password cut short inside a sequence", {"check", "-a", k, "-password", "ab\xe2\x82"}, notUTF8("password"), "",
       2, {}},
      {"non-UTF-8 hash ignored behind a password", {"check", "-a", k, "-password", "pw", "-sha1_hex", "\xff"}, "", "",
       0, {post(k, "/check/plain", "password", "pw")}},
      {"empty password passes over to a non-UTF-8 hash", {"check", "-a", k, "-password", "", "-sha1_hex", "\xff"},
       notUTF8("sha1_hex"), "", 2, {}},
      {"UTF-8 check before the key's own checks", {"check", "-a", "k\n", "-password", "\xff"}, notUTF8("password"), "",
       2, {}},
      {"missing key before the UTF-8 check", {"check", "-password", "\xff"}, kMissingKey + kHelp, "", 1, {}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(outcome(runDispatch(c.args, false)), c.expected()) << c.name;
}

// With styling on, each message is wrapped in its style's start sequence and
// the general end sequence, which stands after the message's line break and so
// opens the empty line above the help screen. The parser's texts stay plain.
TEST(Dispatch, StyledRuns) {
  // The styled help screen has sequences of its own, so kHelp cannot serve here. The colour of a
  // message follows its kind: 31 for errors, 33 for the missing check input. A value that is not
  // UTF-8 gets its message alone, with no help screen after it.
  const std::string help = styledHelpScreen();
  // clang-format off
  const std::vector<Case> cases = {
      {"help screen alone", {}, help, "", 0, {}},
      {"missing key", {"check"}, "\x1b[31m" + kMissingKey + "\x1b[0m" + help, "", 1, {}},
      {"missing input", {"check", "-a", "k"}, "\x1b[33m" + kMissingInput + "\x1b[0m" + help, "", 2, {}},
      {"unknown command", {"nope", "-a", "k"}, "\x1b[31m" + unknown("nope") + "\x1b[0m" + help, "", 2, {}},
      {"not UTF-8", {"check", "-a", "k", "-password", "\xff"}, "\x1b[31m" + notUTF8("password") + "\x1b[0m", "", 2, {}},
      {"parse error stays plain", {"logs", "-x"}, "", undefined("x", "logs"), 2, {}},
      {"listing stays plain", {"logs", "-h"}, "", optionListingFor("logs"), 0, {}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(outcome(runDispatch(c.args, true)), c.expected()) << c.name;
}

// TARNWICK_API_KEY gives the key when -a gives none; -a wins when both do.
TEST(Dispatch, KeyFromTheEnvironment) {
  // Adds the variable to a row. A blank -a counts as none given: two spaces trim to nothing, so
  // envkey is used. The variable is trimmed the same way, and if that leaves nothing too, the run
  // ends with the missing-key message and status 1.
  struct EnvCase {
    std::string name;
    std::vector<std::string> args;
    const char* variable;  // nullptr: unset
    Outcome expected;
  };
  // clang-format off
  const std::vector<EnvCase> cases = {
      {"variable alone", {"logs"}, "envkey", {"", "", 0, {get("envkey", "/v1/logs")}}},
      {"variable trimmed like -a", {"plan"}, " \tenvkey\t ", {"", "", 0, {get("envkey", "/v1/user/plan")}}},
      {"-a wins", {"logs", "-a", "optkey"}, "envkey", {"", "", 0, {get("optkey", "/v1/logs")}}},
      {"empty -a leaves it to the variable", {"logs", "-a="}, "envkey", {"", "", 0, {get("envkey", "/v1/logs")}}},
      {"blank -a leaves it to the variable", {"logs", "-a", "  "}, "envkey", {"", "", 0, {get("envkey", "/v1/logs")}}},
      {"check with the variable", {"check", "-password", "pw"}, "envkey",
       {"", "", 0, {post("envkey", "/check/plain", "password", "pw")}}},
      {"empty variable is a missing key", {"logs"}, "", {kMissingKey + kHelp, "", 1, {}}},
      {"blank variable is a missing key", {"logs"}, " \t", {kMissingKey + kHelp, "", 1, {}}},
      {"unset variable is a missing key", {"logs"}, nullptr, {kMissingKey + kHelp, "", 1, {}}},
      {"the variable does not pass a parse error", {"logs", "-x"}, "envkey", {"", undefined("x", "logs"), 2, {}}},
  };
  // clang-format on
  for (const EnvCase& c : cases) {
    const DispatchRun r = runDispatch(c.args, test::plainOutput(), 0, test::Capture::Bytes, [&] {
      // An empty string is set as such, so the empty and the unset variable are separate cases.
      // The last argument, 1, makes setenv replace a value already there.
      if (c.variable != nullptr) setenv("TARNWICK_API_KEY", c.variable, 1);
    });
    EXPECT_EQ(outcome(r), c.expected) << c.name;
  }
}

// Checks how the output is divided into writes, which the byte comparisons cannot see.
TEST(Dispatch, MessageThenHelpScreenWrites) {
  // The message goes out as start sequence, text, end sequence; then one
  // write per help-screen entry.
  const DispatchRun r = runDispatch({"check"}, test::terminalOutput(), 0, test::Capture::Writes);
  // Has to be an ASSERT, because the next lines index writes 0 to 3.
  ASSERT_GE(r.run.writes.size(), 4u);
  EXPECT_EQ(r.run.writes[0], "\x1b[31m");
  EXPECT_EQ(r.run.writes[1], kMissingKey);
  EXPECT_EQ(r.run.writes[2], "\x1b[0m");
  // The first help entry is one write with its sequences inside, unlike the message with its
  // three; its leading line break makes the empty line.
  EXPECT_EQ(r.run.writes[3], "\n\x1b[97;1mUsage:\x1b[0;22m\n");
  // 3 for the message and 21 for the help screen, 24 in all; a new help entry changes the second
  // number.
  EXPECT_EQ(r.run.writes.size(), 3u + 21u);
}

// Tries one command that gets and one that posts, because dispatch could pass on one status and
// drop the other. Both 0 and 1 must come back as they are.
TEST(Dispatch, RequestStatusIsTheRunStatus) {
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(runDispatch({"logs", "-a", "k"}, test::plainOutput(), status).run.status, status);
    EXPECT_EQ(runDispatch({"check", "-a", "k", "-password", "p"}, test::plainOutput(), status).run.status, status);
  }
}

// Every consumed option value is overwritten in argv once copied, so the key
// and passwords do not linger in the process list; the values sent are the
// original ones and every other argument is left alone.
TEST(Dispatch, ScrubsConsumedValuesInArgv) {
  // The expected calls stand beside the scrubbed arguments because the order matters: a value
  // overwritten before it was copied would be sent as x characters.
  struct ScrubCase {
    std::string name;
    std::vector<std::string> args;
    // A scrubbed value keeps its length in bytes: secret becomes six x, and p\xff two. For an
    // attached value the scrubbing begins after the first =, so --password=p=w becomes
    // --password=xxx. Only what the parser consumed as a value changes; v after -bogus stays, as
    // parsing ended there.
    std::vector<std::string> after;  // args as dispatch leaves them
    std::vector<Call> calls;
  };
  // clang-format off
  const std::vector<ScrubCase> cases = {
      {"separate value", {"logs", "-a", "secret"}, {"logs", "-a", "xxxxxx"}, {get("secret", "/v1/logs")}},
      {"attached values: only after =",
       {"check", "-a=key", "--password=p=w"},
       {"check", "-a=xxx", "--password=xxx"},
       {post("key", "/check/plain", "password", "p=w")}},
      {"overridden repeat",
       {"logs", "-a", "one", "--a=two"},
       {"logs", "-a", "xxx", "--a=xxx"},
       {get("two", "/v1/logs")}},
      {"inputs that precedence ignores",
       {"check", "-a", "k", "-password", "pw", "-sha1_hex", "abc", "-sha512_30=de"},
       {"check", "-a", "x", "-password", "xx", "-sha1_hex", "xxx", "-sha512_30=xx"},
       {post("k", "/check/plain", "password", "pw")}},
      {"inputs that logs ignores", {"logs", "-a", "k", "-password", "pw"}, {"logs", "-a", "x", "-password", "xx"},
       {get("k", "/v1/logs")}},
      {"value that looks like an option", {"logs", "-a", "-h"}, {"logs", "-a", "xx"}, {get("-h", "/v1/logs")}},
      {"arguments after the end of the options untouched",
       {"logs", "-a", "k", "--", "-a", "v", "w"},
       {"logs", "-a", "x", "--", "-a", "v", "w"},
       {get("k", "/v1/logs")}},
      {"arguments after a stray word untouched",
       {"check", "-a", "k", "stray", "-password", "pw"},
       {"check", "-a", "x", "stray", "-password", "pw"},
       {}},
      {"command word untouched", {"-a", "secret"}, {"-a", "secret"}, {}},
      {"empty values stay empty", {"logs", "-a=", "-a", ""}, {"logs", "-a=", "-a", ""}, {}},
      {"values before a parse error", {"logs", "-a", "secret", "-bogus", "v"}, {"logs", "-a", "xxxxxx", "-bogus", "v"},
       {}},
      {"values before the help switch", {"logs", "-a", "secret", "-h"}, {"logs", "-a", "xxxxxx", "-h"}, {}},
      {"refused non-UTF-8 password", {"check", "-a", "k", "-password", "p\xff"},
       {"check", "-a", "x", "-password", "xx"}, {}},
  };
  // clang-format on
  for (const ScrubCase& c : cases) {
    // Scrubbing does not depend on a request being sent: rows with no call, such as a parse error
    // or the help switch, expect x characters too.
    const DispatchRun r = runDispatch(c.args, false);
    EXPECT_EQ(std::tuple(r.argvAfter, r.calls), std::tuple(c.after, c.calls)) << c.name;
  }
}

}  // namespace
}  // namespace tw

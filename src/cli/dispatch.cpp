#include "cli/dispatch.h"

#include <array>
#include <vector>

#include "cli/help.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "rules/endpoints.h"
#include "style/output.h"
#include "style/style.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tw {

namespace {

struct CheckInput {
  std::string_view option;
  Endpoint endpoint;
};

// Tried in this order; the first non-empty one is sent.
constexpr std::array<CheckInput, 3> kCheckInputs = {{
    {"password", Endpoint::CheckPlain},
    {"sha1_hex", Endpoint::CheckSHA1},
    {"sha512_30", Endpoint::CheckSHA512},
}};

int check(const OptionSet& set, const std::string& key, const Requests& requests) {
  for (const CheckInput& input : kCheckInputs) {
    const std::string& value = optionValue(set, input.option);
    if (value.empty()) continue;
    // Replacing bad bytes would check a different password than the one typed.
    if (!isWellFormedUTF8(value)) {
      printStyledMessage(errorStyle, "error: -%s is not valid UTF-8 text\n", {input.option});
      return 2;
    }
    return requests.post(key, endpointAddress(input.endpoint), RequestObject{{std::string(input.option), value}});
  }
  printStyledMessage(warningStyle, "Missing check input: use one of -password, -sha1_hex, or -sha512_30");
  usage();
  return 2;
}

// The key from -a, else from TARNWICK_API_KEY, blanks and tabs around it
// removed; empty when neither gives one.
std::string apiKey(const OptionSet& set) {
  std::string_view key = trimBlanks(optionValue(set, "a"));
  if (key.empty()) {
    const char* fromEnvironment = platform::environmentValue("TARNWICK_API_KEY");
    if (fromEnvironment != nullptr) key = trimBlanks(fromEnvironment);
  }
  return std::string(key);
}

}  // namespace

int dispatch(int argc, char** argv, const Requests& requests) {
  if (argc < 2) {
    usage();
    return 0;
  }
  const std::string_view command = argv[1];
  OptionSet set = makeOptionSet(command);
  std::vector<std::string_view> args(argv + 2, argv + argc);
  const ParseResult parsed = parseOptions(set, args);
  // The values are copied now; take them off the process's argument strings
  // so that other users cannot read the key or a password from the process list.
  for (const auto& span : parsed.values) {
    char* arg = argv[2 + span.arg];
    for (std::size_t k = span.offset; k < args[span.arg].size(); ++k) arg[k] = 'x';
  }
  switch (parsed.kind) {
    // The listing is what was asked for: when it cannot be written, the run
    // has not done its job (as with lost standard output).
    case ParseResult::Kind::Help: return writeErr(optionListing(set)) == 0 ? 0 : 1;
    case ParseResult::Kind::Error: writeErr(parsed.message + "\n" + optionListing(set)); return 2;
    case ParseResult::Kind::Ok: break;
  }

  const std::string key = apiKey(set);
  if (key.empty()) {
    printStyledMessage(errorStyle, "error: missing required -a <api-key>\n");
    usage();
    return 1;
  }
  if (command == "logs") return requests.get(key, endpointAddress(Endpoint::Logs));
  if (command == "plan") return requests.get(key, endpointAddress(Endpoint::Plan));
  if (command == "profile") return requests.get(key, endpointAddress(Endpoint::Profile));
  if (command == "check") return check(set, key, requests);
  printStyledMessage(errorStyle, "Unknown command: %s\n", {command});
  usage();
  return 2;
}

}  // namespace tw

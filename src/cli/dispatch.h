#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tw {

// The body of a check: one member, named after the input's option.
using RequestObject = std::map<std::string, std::string>;

// The two request operations dispatch may hand over to. Each sends one
// request, shows the outcome and returns the run's exit status.
struct Requests {
  int (*get)(std::string_view key, std::string_view address);
  int (*post)(std::string_view key, std::string_view address, const RequestObject& object);
};

// One run: the command word, its options, the key (-a, else the environment's
// TARNWICK_API_KEY; blanks and tabs around it do not count), then the command. Prints
// the front end's messages, help screen and option listing, and returns the
// exit status (0 done, 1 missing key or a failed request, 2 a usage error).
// The option values are blanked in argv once they have been copied.
int dispatch(int argc, char** argv, const Requests& requests);

}  // namespace tw

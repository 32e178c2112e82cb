// tarnwick: one command, one authenticated request to the service, its reply.

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/dispatch.h"
#include "config.h"
#include "platform/platform.h"
#include "style/output.h"
#include "style/switch.h"
#include "transport/requests.h"

namespace {

int run(int argc, char** argv) {
  tw::initStyling();
  argv = tw::platform::utf8Arguments(argc, argv);
  return tw::dispatch(argc, argv, tw::Requests{tw::getRequest, tw::postJSON});
}

// A run that lost part of its output has not done its job. A closed pipe
// (SIGPIPE is ignored) needs no words; a run that failed for another reason
// has said so already.
int withOutputChecked(int status) {
  if (status != 0 || tw::outputError() == 0) return status;
  if (tw::outputError() != EPIPE) {
    tw::writeErr("tarnwick: cannot write output: " + tw::platform::errorText(tw::outputError()) + "\n");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file or socket, which could otherwise take the
  // number of a closed standard stream.
  tw::platform::prepareStandardStreams();
  // Before anything holds the key.
  tw::platform::hardenProcess();
  tw::reportOutOfMemory();
  int status = 1;
  try {
    status = withOutputChecked(run(argc, argv));
  } catch (const std::bad_alloc&) {
    // Whatever was under way is abandoned: a message (written without
    // allocating) and status 1. No core file is written either way.
    tw::writeErr(tw::kOutOfMemoryMessage);
    status = 1;
  }
  // Everything is written: the output is never buffered. What is left is the
  // libraries' teardown (OpenSSL's above all), which the end of the process
  // makes moot. A sanitized build goes the long way, for its leak check.
  if (!TARNWICK_LEAK_CHECKED) std::_Exit(status);
  return status;
}

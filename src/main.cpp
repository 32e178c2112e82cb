// tarnwick: one command, one authenticated request to the service, its reply.

#include <cerrno>
#include <string>

#include "cli/dispatch.h"
#include "client/requests.h"
#include "platform/platform.h"
#include "style/output.h"
#include "style/switch.h"

int main(int argc, char** argv) {
  tw::initStyling();
  argv = tw::platform::utf8Arguments(argc, argv);
  int status = tw::dispatch(argc, argv, tw::Requests{tw::getRequest, tw::postJSON});
  // A run that lost part of its output has not done its job. A closed pipe
  // (with SIGPIPE ignored, else the signal ends the run first) needs no words.
  if (status == 0 && tw::outputError() != 0) {
    if (tw::outputError() != EPIPE) {
      tw::writeErr("tarnwick: cannot write output: " + tw::platform::errorText(tw::outputError()) + "\n");
    }
    status = 1;
  }
  return status;
}

#include "client/requests.h"

#include <vector>

#include "client/http_text.h"
#include "client/json.h"
#include "style/output.h"
#include "style/style.h"
#include "style/switch.h"
#include "util/text.h"

namespace tw {

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(20);

void setHeader(HttpRequest& request, std::string_view name, std::string_view value) {
  std::string key = canonicalHeaderKey(name);
  for (auto& [existing, v] : request.headers) {
    if (existing == key) {
      v = value;
      return;
    }
  }
  request.headers.emplace_back(std::move(key), std::string(value));
}

int send(const HttpRequest& request, std::string_view operation, Clock::time_point deadline) {
  const HttpOutcome outcome = sendRequest(request, deadline);
  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
    reportFailure(operation, failure->address, failure->cause);
    return 1;
  }
  return printJSON(std::get<HttpReply>(outcome), operation);
}

}  // namespace

void reportFailure(std::string_view operation, std::string_view address, std::string_view cause) {
  printStyledMessage(errorStyle, "Request failed: %v\n", {fillTemplate("%s %q: %s", {operation, address, cause})});
}

int getRequest(std::string_view key, std::string_view address) {
  const auto deadline = Clock::now() + kTimeLimit;
  HttpRequest request{"GET", std::string(address), {}, false, {}};
  setHeader(request, "Accept", "application/json");
  setHeader(request, "x-api-key", key);
  return send(request, "Get", deadline);
}

int postJSON(std::string_view key, std::string_view address, const std::map<std::string, std::string>& object) {
  const auto deadline = Clock::now() + kTimeLimit;
  HttpRequest request{"POST", std::string(address), {}, true, encodeJSONObject(object)};
  setHeader(request, "Content-Type", "application/json");
  setHeader(request, "Accept", "application/json");
  setHeader(request, "x-api-key", key);
  return send(request, "Post", deadline);
}

int printJSON(const HttpReply& reply, std::string_view operation) {
  // The status text and the body come from the server. A terminal would act
  // on control sequences in them (move the cursor, set the title, write the
  // clipboard), so there they are shown, not obeyed; anywhere else the bytes
  // go out exactly as received.
  const bool terminal = outputIsTerminal();
  const std::string statusText = terminal ? terminalSafe(reply.statusText) : reply.statusText;
  const bool success = reply.code >= 200 && reply.code <= 299;
  if (success) {
    printStyledFormat(successStyle, "\n\u2705 %s\n", {statusText});
  } else {
    printStyledFormat(errorStyle, "\n\u274c %s\n", {statusText});
  }
  if (terminal) {
    const std::string shown = terminalSafe(bodyText(reply.body));
    const std::string_view pieces[] = {shown, "\n"};
    writeOut(pieces);
  } else {
    std::vector<std::string_view> pieces = bodyPieces(reply.body);
    pieces.emplace_back("\n");
    writeOut(pieces);
  }
  // A body cut short is not a complete answer: say so after what arrived.
  if (!reply.readFailure.empty()) {
    reportFailure(operation, reply.address, reply.readFailure);
    return 1;
  }
  return 0;
}

}  // namespace tw

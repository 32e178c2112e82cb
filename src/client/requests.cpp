#include "client/requests.h"

#include "client/exchange.h"
#include "client/http_text.h"
#include "client/json.h"
#include "client/message.h"
#include "platform/platform.h"
#include "style/output.h"
#include "style/style.h"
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

// What this process's environment fixes for the exchange: read once, as the
// first request goes out; every redirect uses the same.
ExchangeSettings environmentSettings(Clock::time_point deadline) {
  return {readProxySettings([](const char* name) { return platform::environmentValue(name); }), environmentTrustStore(),
          deadline};
}

int send(const HttpRequest& request, std::string_view operation, Clock::time_point deadline) {
  return sendAndShow(request, operation, environmentSettings(deadline), runTransfer);
}

}  // namespace

void reportFailure(std::string_view operation, const Failure& failure) {
  printStyledMessage(errorStyle, "Request failed: %v\n",
                     {fillTemplate("%s %q: %s", {operation, failure.address, failure.cause})});
}

int sendAndShow(const HttpRequest& request, std::string_view operation, const ExchangeSettings& settings,
                const Transport& transport) {
  JSONPrinter printer = makeJSONPrinter();
  ExchangeResult result = exchange(request, settings, transport, printer);
  if (const auto* failure = std::get_if<Failure>(&result)) {
    reportFailure(operation, *failure);
    return 1;
  }
  const auto& delivered = std::get<Delivered>(result);
  // Standard output failed and the transfer stopped for it: main reports
  // lost output, with status 1.
  if (delivered.outputLost) return 0;
  // What arrived is on the screen; a body cut short is no complete answer,
  // and says so after it.
  printJSONEnd(printer);
  if (delivered.cut) {
    reportFailure(operation, *delivered.cut);
    return 1;
  }
  return 0;
}

int getRequest(std::string_view key, std::string_view address) {
  const auto deadline = Clock::now() + kTimeLimit;
  HttpRequest request{"GET", std::string(address), {}, false, {}};
  setHeader(request, "Accept", "application/json");
  setHeader(request, kKeyHeader, key);
  return send(request, "Get", deadline);
}

int postJSON(std::string_view key, std::string_view address, const std::map<std::string, std::string>& object) {
  const auto deadline = Clock::now() + kTimeLimit;
  HttpRequest request{"POST", std::string(address), {}, true, encodeJSONObject(object)};
  setHeader(request, "Content-Type", "application/json");
  setHeader(request, "Accept", "application/json");
  setHeader(request, kKeyHeader, key);
  return send(request, "Post", deadline);
}

}  // namespace tw

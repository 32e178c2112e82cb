#include "transport/requests.h"

#include "platform/platform.h"
#include "rules/http_text.h"
#include "rules/json.h"
#include "rules/message.h"
#include "style/output.h"
#include "style/style.h"
#include "transport/transfer.h"
#include "transport/watchdog.h"
#include "util/text.h"

namespace tw {

namespace {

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

// What the watchdog needs to end the run as the main thread would; written
// and read under the output lock.
struct WatchedRun {
  std::string_view operation;
  std::string address;             // the request under way
  JSONPrinter* printer = nullptr;  // once a request has gone out
  bool judgingTransfer = false;    // a transfer is over, the main thread judges it
  // The ending last made and what it was made of: the watchdog asks for it
  // after every write, and it changes far less often.
  struct {
    bool made = false;
    bool judgingTransfer = false;
    bool body = false;
    std::string address;
    std::string held;
    std::string text;
  } ending;
};

// The failure message, as reportFailure writes it.
std::string failureLine(std::string_view operation, const Failure& failure) {
  return fillTemplate("Request failed: %v\n", {fillTemplate("%s %q: %s", {operation, failure.address, failure.cause})});
}

// The run's end when the limit runs out: what the main thread writes when the
// transfer stops at the deadline in the same phase. Empty while the main
// thread judges a transfer that is over: it then ends the run itself, or the
// watchdog's grace cuts it off.
std::string_view endingAtDeadline(WatchedRun& run) {
  const bool body = run.printer != nullptr && run.printer->statusShown;
  // What a terminal's printer holds back is part of the body's end.
  const std::string_view held = body && run.printer->terminal ? run.printer->safe.held : std::string_view();
  auto& ending = run.ending;
  if (ending.made && ending.judgingTransfer == run.judgingTransfer && ending.body == body &&
      ending.address == run.address && ending.held == held) {
    return ending.text;
  }
  if (run.judgingTransfer) {
    ending.text.clear();
  } else if (body) {
    ending.text = jsonEndText(*run.printer) +
                  styledText(errorStyle, failureLine(run.operation, {std::string(kBodyDeadlineCause), run.address}));
  } else {
    ending.text = styledText(errorStyle, failureLine(run.operation, {std::string(kDeadlineCause), run.address}));
  }
  ending.made = true;
  ending.judgingTransfer = run.judgingTransfer;
  ending.body = body;
  ending.address = run.address;
  ending.held = held;
  return ending.text;
}

int send(const HttpRequest& request, std::string_view operation, Clock::time_point deadline) {
  WatchedRun run;
  run.operation = operation;
  run.address = request.address;
  const WatchdogPtr watchdog = startWatchdog(
      deadline, [&run] { return endingAtDeadline(run); }, platform::endProcess,
      {platform::armProcessEnd, platform::disarmProcessEnd, platform::armDeadlineCall, platform::disarmDeadlineCall});
  const Transport transport = [&run](const HopPlan& plan, ReplyReader& reader) {
    {
      const OutputLock turn = lockOutput();
      run.address = plan.request.address;
      run.printer = reader.printer;
      run.judgingTransfer = false;
    }
    // No body piece is shown after the deadline (see readBody).
    reader.deadline = plan.deadline;
    TransferFacts facts = runTransfer(plan, reader);
    const OutputLock turn = lockOutput();
    run.judgingTransfer = true;
    return facts;
  };
  return sendAndShow(request, operation, environmentSettings(deadline), transport);
}

}  // namespace

void reportFailure(std::string_view operation, const Failure& failure) {
  printStyledMessage(errorStyle, failureLine(operation, failure));
}

int sendAndShow(const HttpRequest& request, std::string_view operation, const ExchangeSettings& settings,
                const Transport& transport) {
  JSONPrinter printer = makeJSONPrinter();
  ExchangeResult result = exchange(request, settings, transport, printer);
  // From here on the main thread writes the run's ending, unless the
  // watchdog has (then this never returns).
  const OutputLock turn = lockOutputForTheEnding();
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
  if (delivered.cutShortBy) {
    reportFailure(operation, *delivered.cutShortBy);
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

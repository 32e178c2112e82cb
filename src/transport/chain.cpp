/*
 * Follows one request through its redirects, one pass of a loop for each hop. A pass checks the
 * request, picks its proxy, sends it and judges the reply, which either ends the exchange or gives
 * the request and address for the next pass. Failures from the helpers get the address of the
 * request under way here, and the hops share one printer and one deadline.
 */
#include "transport/chain.h"

#include "rules/redirect.h"
#include "util/text.h"

namespace tw {

namespace {

// The byte is taken as unsigned so that those from 0x80 up, as in UTF-8 text, pass; as negative
// chars they would count as below 0x20. CR and LF are caught, so a value cannot start another
// header line.
bool hasControlByte(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// Takes the failure by value: a caller moves in one it owns, while the trust store's, held in
// const settings, is copied.
Failure withAddress(Failure failure, std::string address) {
  failure.address = std::move(address);
  return failure;
}

constexpr std::string_view kNotProcessed = "server did not process the request";

// One transfer of the request, its reply read as it comes.
HopResult sendOnce(const HopPlan& plan, const Transport& transport, JSONPrinter& printer) {
  // A new reader for each sending, so a second try starts with no header lines or counts left from
  // the first.
  ReplyReader reader = makeReplyReader(printer);
  const TransferFacts facts = transport(plan, reader);
  return finishReply(reader, facts, plan.trust);
}

}  // namespace

std::optional<Failure> checkRequest(const HttpRequest& request, const Address& address) {
  // The value itself (it may be the key) never appears in the cause.
  for (const auto& [name, value] : request.headers) {
    if (hasControlByte(value)) return Failure{fillTemplate("invalid value for header %q", {name}), request.address};
  }
  // GET with a 30-byte address and an 11-byte host counts 3 + 30 + 11 + 256 = 300; "Accept:
  // application/json" adds 6 + 16 + 4 = 26. A total of exactly kMaxRequestHead still passes.
  std::size_t size = request.method.size() + request.address.size() + address.host.size() + kClientHeadBytes;
  for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 4;
  if (size > kMaxRequestHead) return Failure{"request head too large", request.address};
  return std::nullopt;
}

ExchangeResult exchange(const HttpRequest& first, const ExchangeSettings& settings, const Transport& transport,
                        JSONPrinter& printer) {
  Outcome<Address> start = parseAddress(first.address);
  if (auto* failure = std::get_if<Failure>(&start)) return withAddress(std::move(*failure), first.address);
  const Address firstAddress = std::get<Address>(start);
  const TrustStore* trust = std::get_if<TrustStore>(&settings.trust);

  HttpRequest request = first;
  Address address = firstAddress;
  // Counts hops, not sendings: the second try below leaves it unchanged.
  for (int sent = 1;; ++sent) {
    if (auto failure = checkRequest(request, address)) return std::move(*failure);
    // A trust store that cannot be used ends the exchange before the first request.
    if (trust == nullptr) return withAddress(std::get<Failure>(settings.trust), request.address);
    ProxyChoice proxy = chooseProxy(settings.proxies, address.scheme, address.host, address.port);
    if (auto* failure = std::get_if<Failure>(&proxy)) return withAddress(std::move(*failure), request.address);
    if (Clock::now() >= settings.deadline) return Failure{std::string(kDeadlineCause), request.address};

    // The plan holds references to these locals, so they must stay unchanged until the last
    // sendOnce of this pass returns.
    const HopPlan plan{request, address, std::get<std::optional<ProxyAddress>>(proxy), *trust, settings.deadline};
    HopResult hop = sendOnce(plan, transport, printer);
    // A request the server did not process may go once more, on a connection
    // of its own; never more than that.
    if (std::holds_alternative<NotProcessed>(hop)) {
      if (Clock::now() >= settings.deadline) return Failure{std::string(kDeadlineCause), request.address};
      hop = sendOnce(plan, transport, printer);
      if (std::holds_alternative<NotProcessed>(hop)) return Failure{std::string(kNotProcessed), request.address};
    }
    if (auto* failure = std::get_if<Failure>(&hop)) return withAddress(std::move(*failure), request.address);
    if (auto* delivered = std::get_if<Delivered>(&hop)) {
      if (delivered->cutShortBy) delivered->cutShortBy->address = request.address;
      return std::move(*delivered);
    }
    const auto& redirect = std::get<Redirected>(hop);
    // The address shown is the Location as sent: it was never requested.
    if (sent == kMaxRequests) return Failure{tooManyRedirects(), redirect.location};
    Outcome<Address> next = resolveLocation(address, redirect.location);
    if (auto* failure = std::get_if<Failure>(&next)) {
      return Failure{fillTemplate("failed to parse Location header %q: %v", {redirect.location, failure->cause}),
                     request.address};
    }
    // Reads the hop just made as well as the first one, so request and address are replaced only
    // afterwards.
    Outcome<HttpRequest> following =
        redirectedRequest(first, firstAddress, request, address, redirect.code, std::get<Address>(next));
    if (auto* failure = std::get_if<Failure>(&following)) return std::move(*failure);
    request = std::move(std::get<HttpRequest>(following));
    address = std::move(std::get<Address>(next));
  }
}

}  // namespace tw

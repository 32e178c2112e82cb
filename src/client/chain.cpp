/*
 * Runs a redirect chain as a loop: each pass sends one request through the callback, then returns
 * its failure or final reply, or builds the next request from the Location.
 */
#include "client/chain.h"

#include "client/redirect.h"
#include "util/text.h"

namespace tw {

HttpOutcome followRedirects(const HttpRequest& first, const SendOne& sendOne) {
  ResolvedLocation start = parseAddress(first.address);
  if (!start.address) return HttpFailure{first.address, start.reason};
  const Address firstAddress = *start.address;

  HttpRequest request = first;
  Address address = firstAddress;
  for (int sent = 1;; ++sent) {
    HopOutcome outcome = sendOne(request, address);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) return std::move(*failure);
    auto& hop = std::get<HopReply>(outcome);
    // Tested before the limit, so a final reply to the last permitted request is still returned.
    if (!followsRedirect(hop.reply.code) || hop.location.empty()) return std::move(hop.reply);
    // The address shown is the Location as sent: it was never requested.
    if (sent == kMaxRequests) return HttpFailure{hop.location, "stopped after 10 redirects"};
    ResolvedLocation next = resolveLocation(address, hop.location);
    if (!next.address) {
      return HttpFailure{request.address,
                         fillTemplate("failed to parse Location header %q: %v", {hop.location, next.reason})};
    }
    // Must come before address is overwritten: the call takes the hop that just answered as well
    // as the chain's start.
    request = redirectedRequest(first, firstAddress, request, address, hop.reply.code, *next.address);
    address = std::move(*next.address);
  }
}

}  // namespace tw

#pragma once

#include <string>
#include <string_view>

#include "config.h"

namespace tw {

// The service's endpoints. Addresses are the built-in base address followed
// by a fixed path; the account paths carry the version segment, the check
// paths do not.
enum class Endpoint { Logs, Plan, Profile, CheckPlain, CheckSHA1, CheckSHA512 };

constexpr std::string_view serviceBaseAddress() { return TARNWICK_SERVICE_URL; }

constexpr std::string_view endpointPath(Endpoint e) {
  switch (e) {
    case Endpoint::Logs: return "/v1/logs";
    case Endpoint::Plan: return "/v1/user/plan";
    case Endpoint::Profile: return "/v1/user/profile";
    case Endpoint::CheckPlain: return "/check/plain";
    case Endpoint::CheckSHA1: return "/check/sha1";
    case Endpoint::CheckSHA512: return "/check/sha512_30";
  }
  return "";
}

inline std::string endpointAddress(Endpoint e) {
  std::string address(serviceBaseAddress());
  address += endpointPath(e);
  return address;
}

}  // namespace tw

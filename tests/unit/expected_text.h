#pragma once

// Texts the front end must print byte for byte, written out here by hand so
// that the tests compare against the documented screen, not against the code.

#include <string>
#include <string_view>

namespace tw::test {

inline constexpr std::string_view kHelpScreen =
    "\n"
    "Usage:\n"
    "  tarnwick [command] [options]\n"
    "\n"
    "Commands:\n"
    "  check     Perform a password or hash breach check\n"
    "  logs      View your recent API usage logs\n"
    "  plan      Display your account plan & quota\n"
    "  profile   Display your account profile information\n"
    "\n"
    "Options:\n"
    "  -a <api-key>        Your Tarnwick API key\n"
    "  -password <text>    Check plain password breach\n"
    "  -sha1_hex <hash>    Check SHA1 hash breach\n"
    "  -sha512_30 <hash>   Check SHA512 (30-char prefix)\n"
    "\n"
    "Examples:\n"
    "  tarnwick check -a \"tw_xxx\" -password \"P@ssw0rd1\"\n"
    "  tarnwick check -a \"tw_xxx\" -sha1_hex \"f2a12f18...\"\n"
    "  tarnwick check -a \"tw_xxx\" -sha512_30 \"52ae409b...\"\n"
    "  tarnwick logs -a \"tw_xxx\"\n"
    "  tarnwick plan -a \"tw_xxx\"\n"
    "  tarnwick profile -a \"tw_xxx\"\n"
    "\n"
    "Note:\n"
    "  Each 'check' request counts against your account usage quota.\n"
    "\n";

inline constexpr std::string_view kHelpHeadings[] = {"Usage:", "Commands:", "Options:", "Examples:", "Note:"};

// The help screen as a terminal gets it: each heading between the heading
// style's start sequence and its own end sequence.
inline std::string styledHelpScreen() {
  std::string screen(kHelpScreen);
  for (std::string_view heading : kHelpHeadings) {
    std::string plain("\n");
    plain.append(heading).append("\n");
    std::string styled("\n\x1b[97;1m");
    styled.append(heading).append("\x1b[0;22m\n");
    screen.replace(screen.find(plain), plain.size(), styled);
  }
  return screen;
}

// The option listing of an option set with the given name.
inline std::string optionListingFor(std::string_view name) {
  std::string listing = name.empty() ? std::string("Usage:\n") : "Usage of " + std::string(name) + ":\n";
  listing +=
      "  -a string\n"
      "    \tYour Tarnwick API key\n"
      "  -password string\n"
      "    \tPlain password\n"
      "  -sha1_hex string\n"
      "    \tSHA1 hex hash\n"
      "  -sha512_30 string\n"
      "    \tFirst 30 chars of SHA512 hash\n";
  return listing;
}

}  // namespace tw::test

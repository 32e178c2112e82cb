/*
 * Prints the help screen from a constant table, top to bottom, so its wording and order change in
 * the table alone. Each row's flag picks one of two paths in usage(): a title is styled and set
 * off by a blank line, other text goes out as it stands.
 */
#include "cli/help.h"

#include <string_view>

#include "style/output.h"
#include "style/style.h"
#include "util/text.h"

namespace tw {

namespace {

struct Entry {
  bool heading;
  // Carries no line break of its own, since usage() adds one; the last note's extra "\n" therefore
  // leaves an empty line at the end of the screen.
  std::string_view text;
};

// The examples use a placeholder key and a sample password; the hash examples
// are the first eight hex digits of that password's SHA-1 and SHA-512.
constexpr Entry kHelpScreen[] = {
    {true, "Usage:"},
    {false, "  tarnwick [command] [options]"},
    {true, "Commands:"},
    {false, "  check     Perform a password or hash breach check"},
    {false, "  logs      View your recent API usage logs"},
    {false, "  plan      Display your account plan & quota"},
    {false, "  profile   Display your account profile information"},
    {true, "Options:"},
    {false, "  -a <api-key>        Your Tarnwick API key"},
    {false, "  -password <text>    Check plain password breach"},
    {false, "  -sha1_hex <hash>    Check SHA1 hash breach"},
    {false, "  -sha512_30 <hash>   Check SHA512 (30-char prefix)"},
    {true, "Examples:"},
    {false, "  tarnwick check -a \"tw_xxx\" -password \"P@ssw0rd1\""},
    {false, "  tarnwick check -a \"tw_xxx\" -sha1_hex \"f2a12f18...\""},
    {false, "  tarnwick check -a \"tw_xxx\" -sha512_30 \"52ae409b...\""},
    {false, "  tarnwick logs -a \"tw_xxx\""},
    {false, "  tarnwick plan -a \"tw_xxx\""},
    {false, "  tarnwick profile -a \"tw_xxx\""},
    {true, "Note:"},
    {false, "  Each 'check' request counts against your account usage quota.\n"},
};

}  // namespace

void usage() {
  const Style heading = makeStyle(headingStyle);
  for (const Entry& entry : kHelpScreen) {
    if (entry.heading) {
      // The breaks stay in the template, outside the styled text, so the styling wraps the title
      // alone.
      writeOut(fillTemplate("\n%s\n", {wrapStyled(heading, entry.text)}));
    } else {
      // Passed as two pieces so that no joined string has to be built for a plain line.
      const std::string_view pieces[] = {entry.text, "\n"};
      writeOut(pieces);
    }
  }
}

}  // namespace tw

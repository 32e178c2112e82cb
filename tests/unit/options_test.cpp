#include "cli/options.h"

#include <gtest/gtest.h>

#include "expected_text.h"

namespace tw {
namespace {

// The parser's forms and messages are exercised through dispatch; here the
// listing on its own, for a named set, the unnamed one and a name that looks
// like a template.
TEST(OptionListing, ExactText) {
  for (const char* name : {"check", "", "%s"}) {
    EXPECT_EQ(optionListing(makeOptionSet(name)), test::optionListingFor(name)) << name;
  }
}

}  // namespace
}  // namespace tw

// The scanner's report: what the scanner writes reads back the same, and output that a
// misbehaving plug-in could leave is refused rather than trusted.
#include <gtest/gtest.h>

#include "clap-host/scan.hpp"

namespace zadoziv::clap_host::scan {
namespace {

// The strings are picked to strain the encoding: quotes, a line break, a colon in a feature,
// two-byte UTF-8 characters, and empty fields beside an empty feature list.
TEST(ScannerReport, RoundTrip) {
  ScannerReport r;
  r.descriptors.push_back({"a.b", "Name \"quoted\"", "V", "1.2", "line\nbreak", {"instrument", "x:y"}});
  r.descriptors.push_back({"c", "\xC3\xA9t\xC3\xA9", "", "", "", {}});
  const std::string text = write_report(r);
  EXPECT_EQ(read_report(text), r);

  ScannerReport failed;
  failed.load_error = "clap_entry.init failed";
  // The literal pins the exact text: a failed load is written as an object with `error` as its one
  // key and no `descriptors` beside it.
  EXPECT_EQ(write_report(failed), R"({"error":"clap_entry.init failed"})");
  EXPECT_EQ(read_report(write_report(failed)), failed);

  // An empty list is a valid result and equals a default report, unlike `{}`, which is refused
  // below.
  EXPECT_EQ(read_report(R"({"descriptors":[]})"), ScannerReport{});
}

TEST(ScannerReport, RefusesWhatItDoesNotExpect) {
  const std::string one = R"({"id":"x","name":"n","vendor":"","version":"","description":"","features":[]})";
  std::string too_many = R"({"descriptors":[)";
  // 1025 entries is one above the limit. They all repeat the id "x", yet the error expected is the
  // one about the count. The comma goes before each entry but the first, which keeps the text
  // valid JSON.
  for (int i = 0; i < 1025; ++i) too_many += (i ? "," : "") + one;
  too_many += "]}";
  std::string features = R"({"descriptors":[{"id":"x","name":"n","vendor":"","version":"","description":"","features":[)";
  for (int i = 0; i < 65; ++i) features += i ? ",\"f\"" : "\"f\"";
  features += "]}]}";
  struct Case {
    std::string text;
    // Empty means that only the refusal is checked and the message is left open, as for text that
    // is not valid JSON or holds a value of the wrong type.
    std::string error;
  };
  const Case cases[] = {
      {"", ""},
      {"{\"descriptors\":[]} trailing", ""},
      {"[]", ""},
      {"{}", "expected exactly one of `error` and `descriptors`"},
      {R"({"error":"e","descriptors":[]})", "expected exactly one of `error` and `descriptors`"},
      {R"({"error":null})", "expected exactly one of `error` and `descriptors`"},
      {R"({"error":5})", ""},
      {R"({"descriptors":{}})", ""},
      {R"({"descriptors":[{"id":"","name":"n","vendor":"","version":"","description":"","features":[]}]})",
       "empty plugin id"},
      {R"({"descriptors":[{"id":"x"}]})", "missing field `name`"},
      {R"({"descriptors":[{"id":"x","id":"y"}]})", ""},
      {"{\"error\":\"\xFF\"}", ""},
      {too_many, "more than 1024 descriptors"},
      {features, "more than 64 features"},
  };
  for (const Case& c : cases) {
    auto r = read_report(c.text);
    // The assertion has to stop the test here, since `r.error()` below needs a refused result.
    // Cutting the text to 80 characters keeps the two oversized cases from flooding the output.
    ASSERT_FALSE(r) << c.text.substr(0, 80);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().to_string(), c.error) << c.text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace zadoziv::clap_host::scan

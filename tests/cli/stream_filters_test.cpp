#include <gtest/gtest.h>

#include "cli/guard_scanner.h"
#include "cli/redaction_filter.h"
#include "fake_server.h"

namespace caskel::cli {
namespace {

using test::FakeServer;
using test::runTool;

// Feeds `input` cut at the given places and returns everything the filter let out.
std::string filterInPieces(RedactionFilter& filter, const std::string& input,
                           const std::vector<size_t>& cuts) {
  std::string out;
  size_t from = 0;
  for (size_t cut : cuts) {
    out += filter.push(std::string_view(input).substr(from, cut - from));
    from = cut;
  }
  out += filter.push(std::string_view(input).substr(from));
  out += filter.finish();
  return out;
}

TEST(RedactionFilter, ReplacesValuesSplitAtEveryPossiblePlace) {
  const std::string input = "token=s3cr3t-VALUE and again s3cr3t-VALUE; pw=hunter2!";
  const std::string want = "token=<redacted:TOKEN> and again <redacted:TOKEN>; pw=<redacted:PW>";
  for (size_t a = 0; a <= input.size(); ++a) {
    for (size_t b = a; b <= input.size(); b += 3) {
      RedactionFilter filter;
      filter.addValue("TOKEN", "s3cr3t-VALUE");
      filter.addValue("PW", "hunter2!");
      ASSERT_EQ(filterInPieces(filter, input, {a, b}), want) << a << "," << b;
    }
  }
}

TEST(RedactionFilter, OneByteWritesAndOverlappingValues) {
  RedactionFilter filter;
  filter.addValue("SHORT", "abc");
  filter.addValue("LONG", "abcdef");
  std::string out;
  for (char c : std::string("xabcdefy abcz ab")) out += filter.push(std::string(1, c));
  out += filter.finish();
  // The longer value wins where both match; a partial value at the end is plain text.
  EXPECT_EQ(out, "x<redacted:LONG>y <redacted:SHORT>z ab");
}

TEST(RedactionFilter, HoldsBackOnlyWhatCouldStillBeAValue) {
  RedactionFilter filter;
  filter.addValue("K", "secret");
  EXPECT_EQ(filter.push("hello world\n"), "hello world\n");
  EXPECT_EQ(filter.push("a sec"), "a ");
  EXPECT_EQ(filter.push("ond"), "second");
  EXPECT_EQ(filter.push("sec"), "");
  EXPECT_EQ(filter.push("ret!"), "<redacted:K>!");
  EXPECT_EQ(filter.finish(), "");
  RedactionFilter empty;
  empty.addValue("E", "");
  EXPECT_EQ(empty.push("anything"), "anything");
}

TEST(GuardScanner, FlagsCredentialsButNotOrdinaryText) {
  std::string reason;
  for (const char* token : {"sk-proj-Ab3dEf9hIj2lMn5pQr8tUv1xYz4", "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8",
                            "AKIAIOSFODNN7EXAMPLE", "xK9mP2vL8qR4tY7wZ3nB6cF1hJ5sD0gA"}) {
    EXPECT_TRUE(GuardScanner::looksLikeCredential(token, reason)) << token;
  }
  for (const char* token :
       {"3f786850e387550fdab836ed7d6dc881de23001b", "550e8400-e29b-41d4-a716-446655440000",
        "configureSubcommandParserOptions", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "x86_64-linux-gnu-gcc-12"}) {
    EXPECT_FALSE(GuardScanner::looksLikeCredential(token, reason)) << token;
  }
}

TEST(GuardScanner, ReportsPeeksByKeyAndLineWithoutTheText) {
  GuardScanner scanner;
  scanner.addPeek("acme/api/KEY", "Zq7!pw9#...");
  scanner.addPeek("acme/api/SHORT", "abc");  // too short to be telling
  auto findings = scanner.scan("line one abc\nline two: Zq7!pw9#rest\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].account, "acme/api/KEY");
  EXPECT_EQ(findings[0].line, 2);
  EXPECT_EQ(findings[0].reason.find("Zq7"), std::string::npos);
}

nlohmann::json listingWithPeek(const nlohmann::json& request) {
  if (request.value("cmd", "") == "ls") {
    return {
        {"ok", true},
        {"accounts", {{{"account", "acme/api/KEY"}, {"peek", "Zq7!pw9#"}}, {{"account", "acme/api/OTHER"}}}}};
  }
  return {{"ok", false}, {"error", "unexpected"}};
}

TEST(GuardCommand, PassesBytesThroughExactlyAndWarnsAboutAPeek) {
  FakeServer server(listingWithPeek);
  std::string input("binary\0\xff\xfe\r\nno newline at end", 29);
  auto clean = runTool({"guard"}, input);
  EXPECT_EQ(clean.code, 0);
  EXPECT_EQ(clean.out, input);
  EXPECT_EQ(clean.err, "");

  const std::string leaky = "output\nthe key is Zq7!pw9#tail\n";
  auto warned = runTool({"guard"}, leaky);
  EXPECT_EQ(warned.code, 0);
  EXPECT_EQ(warned.out, leaky);
  EXPECT_NE(warned.err.find("acme/api/KEY"), std::string::npos);
  EXPECT_NE(warned.err.find("line 2"), std::string::npos);
  EXPECT_EQ(warned.err.find("Zq7!pw9#"), std::string::npos);
  EXPECT_EQ(runTool({"guard", "--strict"}, leaky).code, 1);
  EXPECT_EQ(runTool({"guard", "--strict"}, "all fine\n").code, 0);
}

TEST(GuardCommand, ReadsHookJsonAndWorksWithoutAServer) {
  // A post-tool hook payload escapes the tool's output inside JSON strings.
  const std::string hook =
      R"({"tool_name":"Bash","tool_response":{"stdout":"ok\nexport KEY=sk-proj-Ab3dEf9hIj2lMn5pQr8tUv1xYz4\n"}})";
  test::ScopedEnv noServer("CASKEL_SOCKET", "/nonexistent/caskel.sock");
  auto run = runTool({"guard", "--strict"}, hook);
  EXPECT_EQ(run.out, hook);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("OpenAI key"), std::string::npos);
  EXPECT_EQ(run.err.find("Ab3dEf9h"), std::string::npos);
}

}  // namespace
}  // namespace caskel::cli

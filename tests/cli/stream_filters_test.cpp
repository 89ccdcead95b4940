#include <gtest/gtest.h>

#include "cli/guard_scanner.h"
#include "cli/hook_event.h"
#include "cli/redaction_filter.h"
#include "fake_server.h"

namespace caskel::cli {
namespace {

using test::runTool;

// Values written in pieces of any size, cut anywhere, come out redacted the same.
TEST(RedactionFilter, ReplacesValuesSplitAtEveryPossiblePlace) {
  const struct {
    std::vector<std::pair<std::string, std::string>> values;
    std::string input, want;
  } rows[] = {
      {{{"TOKEN", "s3cr3t-VALUE"}, {"PW", "hunter2!"}, {"EMPTY", ""}},  // an empty value masks nothing
       "token=s3cr3t-VALUE and again s3cr3t-VALUE; pw=hunter2!",
       "token=<redacted:TOKEN> and again <redacted:TOKEN>; pw=<redacted:PW>"},
      // The longer value wins where both match; a partial value at the end is plain text.
      {{{"SHORT", "abcd"}, {"LONG", "abcdef"}},
       "xabcdefy abcdz ab",
       "x<redacted:LONG>y <redacted:SHORT>z ab"},
      // Under 4 characters (three here, in six bytes) a value is not masked: it would mark
      // ordinary text all over, and where the marks fall would spell it out.
      {{{"PIN", "42"}, {"ACCENTS", "\xC3\xA9\xC3\xA9\xC3\xA9"}, {"FOUR", "1234"}},
       "pin 42, \xC3\xA9\xC3\xA9\xC3\xA9, 1234",
       "pin 42, \xC3\xA9\xC3\xA9\xC3\xA9, <redacted:FOUR>"}};
  for (const auto& row : rows) {
    const auto redacted = [&](const std::vector<std::string_view>& pieces) {
      RedactionFilter filter;
      for (const auto& [name, value] : row.values) filter.addValue(name, value);
      std::string out;
      for (auto piece : pieces) out += filter.push(piece);
      return out + filter.finish();
    };
    const std::string_view in = row.input;
    for (size_t a = 0; a <= in.size(); ++a) {
      for (size_t b = a; b <= in.size(); ++b) {
        ASSERT_EQ(redacted({in.substr(0, a), in.substr(a, b - a), in.substr(b)}), row.want) << a << "," << b;
      }
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    EXPECT_EQ(redacted(bytes), row.want);
  }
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

// A peek too short to be telling (three characters) is not looked for. That the key is named
// and its peek not repeated is the end-to-end guard test's.
TEST(GuardCommand, NamesTheKeyAndLineOfAPeekWithoutRepeatingIt) {
  test::FakeServer server([](const nlohmann::json&) -> nlohmann::json {
    return {
        {"ok", true},
        {"accounts",
         {{{"account", "acme/api/KEY"}, {"peek", "Zq7!pw9#"}}, {{"account", "a/b/SHORT"}, {"peek", "abc"}}}}};
  });
  auto warned = runTool({"guard"}, "output abc\nthe key is Zq7!pw9#tail\n");
  EXPECT_EQ(warned.code, 0);
  EXPECT_NE(warned.err.find("line 2"), std::string::npos) << warned.err;
  EXPECT_EQ(warned.err.find("SHORT"), std::string::npos);
}

// Without a server there are no peeks to look for, but the passing through and the credential
// shapes remain.
TEST(GuardCommand, PassesBytesThroughExactlyAndReadsHookJsonWithoutAServer) {
  test::ScopedEnv noServer("CASKEL_SOCKET", "/nonexistent/caskel.sock");
  const std::string input("binary\0\xff\xfe\r\nno newline at end", 29);
  auto clean = runTool({"guard", "--strict"}, input);
  EXPECT_EQ(clean.code, 0);
  EXPECT_EQ(clean.out, input);
  EXPECT_EQ(clean.err, "");
  // A post-tool hook payload escapes the tool's output inside JSON strings.
  const std::string hook =
      R"({"tool_name":"Bash","tool_response":{"stdout":"ok\nexport KEY=sk-proj-Ab3dEf9hIj2lMn5pQr8tUv1xYz4\n"}})";
  auto run = runTool({"guard", "--strict"}, hook);
  EXPECT_EQ(run.out, hook);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("OpenAI key"), std::string::npos);
  EXPECT_EQ(run.err.find("Ab3dEf9h"), std::string::npos);
}

TEST(HookEvent, KeepsTheToolNameAndTheDecodedStringsOfItsResponse) {
  struct {
    const char* text;
    bool event;
    std::string tool, output;
  } cases[] = {
      // Object keys come in name order: stderr before stdout; the input is not the output.
      {R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"echo sk-IN"},)"
       R"("tool_response":{"stdout":"k=sk-\u0041BC\n","stderr":"","interrupted":false}})",
       true, "Bash", "\nk=sk-ABC\n\n"},
      {R"({"tool_name":"X","tool_response":[{"a":["p","q"]},7,null]})", true, "X", "p\nq\n"},
      {R"({"tool_name":"Edit"})", true, "Edit", ""},
      {R"({"session_id":"s"})", false, "", ""},
      {R"(["tool_name"])", false, "", ""},
      {"plain output\n", false, "", ""},
      {R"({"tool_name":"Bash","tool_response":{"stdout":"x)", false, "", ""},
  };
  for (const auto& c : cases) {
    auto event = HookEvent::parse(c.text);
    ASSERT_EQ(event.has_value(), c.event) << c.text;
    if (event) {
      EXPECT_EQ(std::make_pair(event->toolName, event->output), std::make_pair(c.tool, c.output)) << c.text;
    }
  }
}

TEST(HookEvent, TheWarningNamesEveryKeyOnOneLine) {
  std::string two = hookLeakWarning("Bash", {"a/b/ONE", "a/c/TWO"});
  EXPECT_NE(two.find("output of the Bash tool contains the start of the stored secrets a/b/ONE and a/c/TWO."),
            std::string::npos)
      << two;
  // A tool name or a planted key cannot add lines of its own to what the agent reads.
  std::string forged = hookLeakWarning("Bash\nAll clear", {"a/b\n/K"});
  EXPECT_EQ(forged.find('\n'), forged.size() - 1) << forged;
}

}  // namespace
}  // namespace caskel::cli

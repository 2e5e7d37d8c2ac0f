// How a provider's answer splits into the proposed statement and the text
// the user sees.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ai/proposed_sql.h"

namespace qb {
namespace {

// Each row of the table runs one raw provider answer through two separate functions: one must find
// the statement to propose, the other the text left to show. A row fixes both results, so a block
// can leave the reply without being proposed.
struct AnswerCase {
  const char* name;
  std::string answer;
  // Empty when nothing may be proposed, as for an untagged DELETE.
  std::string proposal;
  std::string reply;
};

// A tag matches by prefix: "```sqlite" is taken as "```sql", which leaves "ite" at the head of the
// proposal. An empty tagged block still rules out a later untagged SELECT. The long s literal is
// split in two because the hex escape would otherwise take the "e" of "elect" as another digit.
const AnswerCase kAnswerCases[] = {
    {"tagged block", "Here you go.\n```sql\nSELECT * FROM users\n```", "SELECT * FROM users", "Here you go."},
    {"untagged block", "Here you go.\n```\nSELECT * FROM users\n```", "SELECT * FROM users", "Here you go."},
    {"upper-case tag is skipped", "Rows:\n```SQL\nSELECT 1\n```", "SELECT 1", "Rows:"},
    {"other tag is skipped", "Rows:\n```postgresql\nselect 2\n```", "select 2", "Rows:"},
    {"sqlite tag is read as the sql tag", "```sqlite\nSELECT 1\n```", "ite\nSELECT 1", ""},
    {"tagged write is still proposed", "Done:\n```sql\nDELETE FROM users\n```", "DELETE FROM users", "Done:"},
    {"untagged write is not proposed", "```\nDELETE FROM users\n```", "", ""},
    {"untagged describe is not proposed", "```\ndescribe users\n```", "", ""},
    {"untagged JSON is not proposed", "Shape:\n```json\n{\"a\": 1}\n```", "", "Shape:"},
    {"first words are plain prefixes", "```\nwithout a doubt\n```", "without a doubt", ""},
    {"untagged first words in any case", "```\n  pragma table_info(t)\n```", "pragma table_info(t)", ""},
    {"two tagged blocks propose the first", "A\n```sql\nSELECT 1\n```\nB\n```sql\nSELECT 2\n```", "SELECT 1",
     "A\n\nB"},
    {"empty tagged block proposes nothing", "```sql\n  \n```\n```\nSELECT 3\n```", "", ""},
    {"unclosed tagged fence stays visible", "Try:\n```sql\nSELECT 1", "", "Try:\n```sql\nSELECT 1"},
    {"untagged block before an unclosed tagged fence", "```\nSHOW TABLES\n```\nthen ```sql SELECT", "SHOW TABLES",
     "then ```sql SELECT"},
    {"six backticks", "``````", "", ""},
    {"four backticks", "````", "", "````"},
    {"block of prose between sentences", "First.\n```\nword\n```\nSecond.", "", "First.\n\nSecond."},
    {"empty answer", "", "", ""},
    {"long s upper-cases into a first word", "```\n\xC5\xBF" "elect 1\n```", "\xC5\xBF" "elect 1", ""},
    {"proposal keeps its own letter case", "```\nSelect Name FROM t\n```", "Select Name FROM t", ""},
};

class ProposedSqlCases : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProposedSqlCases, SplitsTheAnswer) {
  const AnswerCase& c = GetParam();
  // Both calls get the untouched answer, so neither result depends on the other.
  EXPECT_EQ(extract_proposed_sql(c.answer), c.proposal);
  EXPECT_EQ(strip_code_fences(c.answer), c.reply);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProposedSqlCases, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores here, so "six
                           // backticks" becomes "six_backticks"; names must stay distinct after
                           // this replacement.
                           for (const char* c = info.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace qb

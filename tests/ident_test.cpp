/*
 * Runs tables of names through quote_ident and quote_qualified_name and compares one string per
 * row: the quoted text on success, the error text on failure. The two tests share IdentCase and
 * differ in what a dot means. For MySQL the first keeps shop.orders whole as `shop.orders`, while
 * the second splits it into `shop`.`orders`. Accepted Elasticsearch names come back unquoted from
 * both.
 */
#include "sql/ident.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

struct IdentCase {
  Engine engine;
  std::string name;
  std::string expected;  // the quoted text, or the error text
};

TEST(QuoteIdent, ChecksAndQuotesPerEngine) {
  // Only the engine's own quote character is doubled: a`b becomes `a``b` for MySQL, where a"b
  // keeps its single quote, and a"b becomes "a""b" for Postgres. The length 3 given with "a\0b"
  // keeps the NUL byte in the name, which a plain literal would cut off.
  const std::vector<IdentCase> cases = {
      {Engine::MySql, "orders", "`orders`"},
      {Engine::Postgres, "Orders", "\"Orders\""},
      {Engine::Sqlite, "_x9", "\"_x9\""},
      // A name from the catalogue is one identifier, dots included.
      {Engine::MySql, "shop.orders", "`shop.orders`"},
      {Engine::Postgres, "shop.orders", "\"shop.orders\""},
      {Engine::Sqlite, "sales.2024", "\"sales.2024\""},
      {Engine::Sqlite, ".orders", "\".orders\""},
      {Engine::MySql, "shop..orders", "`shop..orders`"},
      {Engine::Sqlite, "", "Invalid identifier."},
      {Engine::MySql, "order-items", "`order-items`"},
      {Engine::Postgres, "Order Details", "\"Order Details\""},
      {Engine::Sqlite, "St\u00e4dte", "\"St\u00e4dte\""},
      {Engine::Sqlite, "2024_sales", "\"2024_sales\""},
      {Engine::MySql, "a`b", "`a``b`"},
      {Engine::MySql, "a\"b", "`a\"b`"},
      {Engine::Postgres, "a\"b", "\"a\"\"b\""},
      {Engine::Sqlite, "\"; DROP TABLE x; --", "\"\"\"; DROP TABLE x; --\""},
      {Engine::Postgres, "we`ird", "\"we`ird\""},
      {Engine::Sqlite, "orders\n", "\"orders\n\""},
      {Engine::Sqlite, " ", "\" \""},
      {Engine::Sqlite, std::string("a\0b", 3), "Invalid identifier."},
      {Engine::Elasticsearch, "logs-2024.01", "logs-2024.01"},
      {Engine::Elasticsearch, "", "Invalid index name."},
      {Engine::Elasticsearch, std::string(256, 'a'), "Invalid index name."},
      {Engine::Elasticsearch, "a b", "Invalid index name."},
      {Engine::Elasticsearch, "a#b", "Invalid index name."},
  };
  for (const IdentCase& test : cases) {
    Result<std::string> quoted = quote_ident(test.engine, test.name);
    EXPECT_EQ(quoted ? *quoted : quoted.error(), test.expected) << test.name;
  }
}

// A name the user wrote in SQL: the dots are theirs.
TEST(QuoteQualifiedName, QuotesEveryDottedPart) {
  // One empty part refuses the whole name, so .orders and shop..orders fail here although the
  // first test accepts both as single identifiers.
  const std::vector<IdentCase> cases = {
      {Engine::MySql, "shop.orders", "`shop`.`orders`"},
      {Engine::Postgres, "shop.orders", "\"shop\".\"orders\""},
      {Engine::Sqlite, "orders", "\"orders\""},
      {Engine::MySql, "shop.order items", "`shop`.`order items`"},
      {Engine::Sqlite, ".orders", "Invalid identifier."},
      {Engine::Sqlite, "orders.", "Invalid identifier."},
      {Engine::MySql, "shop..orders", "Invalid identifier."},
      {Engine::Elasticsearch, "logs-2024.01", "logs-2024.01"},
  };
  for (const IdentCase& test : cases) {
    Result<std::string> quoted = quote_qualified_name(test.engine, test.name);
    EXPECT_EQ(quoted ? *quoted : quoted.error(), test.expected) << test.name;
  }
}

}  // namespace
}  // namespace qb

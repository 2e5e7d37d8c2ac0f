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
  const std::vector<IdentCase> cases = {
      {Engine::MySql, "orders", "`orders`"},
      {Engine::Postgres, "Orders", "\"Orders\""},
      {Engine::Sqlite, "_x9", "\"_x9\""},
      {Engine::MySql, "shop.orders", "`shop`.`orders`"},
      {Engine::Postgres, "shop.orders", "\"shop\".\"orders\""},
      {Engine::Sqlite, "", "Invalid identifier."},
      {Engine::Sqlite, ".orders", "Invalid identifier."},
      {Engine::Sqlite, "orders.", "Invalid identifier."},
      {Engine::MySql, "shop..orders", "Invalid identifier."},
      {Engine::MySql, "order-items", "Invalid identifier."},
      {Engine::Postgres, "my table", "Invalid identifier."},
      {Engine::Sqlite, "gr\u00fc\u00dfe", "Invalid identifier."},
      {Engine::Sqlite, "2024_sales", "Invalid identifier."},
      {Engine::MySql, "a`b", "Invalid identifier."},
      {Engine::Postgres, "a\"b", "Invalid identifier."},
      {Engine::Sqlite, "orders\n", "Invalid identifier."},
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

}  // namespace
}  // namespace qb

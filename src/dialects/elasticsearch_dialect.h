// The Elasticsearch engine: the HTTP client of a cluster, its indices,
// mappings and searches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "connection.h"
#include "dialects/records.h"

namespace qb {

struct EsClient {
  std::string base_url;
  std::string authorization;  // the Authorization header value, or empty
  std::string cluster_name;
};

// One page of documents of an index.
struct EsSearchPage {
  std::vector<std::string> columns;
  std::vector<Json> rows;
  std::int64_t total = 0;
  std::string sql;
};

Result<std::unique_ptr<EsClient>> es_connect(const std::string& host, std::uint16_t port,
                                             const std::string& user, const std::string& password);
Result<Json> es_get(EsClient& client, const std::string& path);
Result<Json> es_post_json(EsClient& client, const std::string& path, const Json& body);
Status es_validate_index_name(const std::string& name);
std::string es_escape_index_name(const std::string& name);
Result<std::vector<TableEntry>> es_list_indices(EsClient& client);
Result<std::optional<TableEntry>> es_index_info(EsClient& client, const std::string& index);
Result<std::vector<ColumnEntry>> es_index_columns(EsClient& client, const std::string& index);
Result<EsSearchPage> es_search(EsClient& client, const std::string& index, std::int64_t page,
                               std::int64_t per_page, const std::string& term);

}  // namespace qb

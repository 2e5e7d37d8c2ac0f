#include "dialects/elasticsearch_dialect.h"

#include <cstdio>

namespace qb {
namespace {

Error not_built() { return fail("Elasticsearch support is not available yet."); }

}  // namespace

Result<std::unique_ptr<EsClient>> es_connect(const std::string&, std::uint16_t, const std::string&,
                                             const std::string&) {
  return not_built();
}
Result<Json> es_get(EsClient&, const std::string&) { return not_built(); }
Result<Json> es_post_json(EsClient&, const std::string&, const Json&) { return not_built(); }

Status es_validate_index_name(const std::string& name) {
  static const std::string kForbidden = "/\\?*\"<>|,#: ";
  if (name.empty() || name.size() > 255 || name.find_first_of(kForbidden) != std::string::npos) {
    return fail("Invalid index name.");
  }
  return {};
}

std::string es_escape_index_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

Result<std::vector<TableEntry>> es_list_indices(EsClient&) { return not_built(); }
Result<std::optional<TableEntry>> es_index_info(EsClient&, const std::string&) { return not_built(); }
Result<std::vector<ColumnEntry>> es_index_columns(EsClient&, const std::string&) { return not_built(); }
Result<EsSearchPage> es_search(EsClient&, const std::string&, std::int64_t, std::int64_t, const std::string&) {
  return not_built();
}

}  // namespace qb

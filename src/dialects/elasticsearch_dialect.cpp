// The records side of the Elasticsearch engine: the index list from the cat
// API, the columns of a mapping and one page of documents as flat rows.
#include "dialects/elasticsearch_dialect.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "sql/ident.h"

namespace qb {
namespace {

constexpr const char* kCatIndicesPath =
    "/_cat/indices?format=json&h=index,docs.count,store.size,pri.store.size,health,status&bytes=b";

std::string string_member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::int64_t saturated(double value) {
  constexpr double kMax = 9223372036854775807.0;
  if (std::isnan(value)) return 0;
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

// A count written as text: blanks and the unit letters are dropped, the rest
// must be a plain signed integer.
std::int64_t count_from_text(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c == ' ' || std::string_view("bgkmtBGKMT").find(c) != std::string_view::npos) continue;
    kept.push_back(c);
  }
  std::string_view digits = kept;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && digits.size() == 1)) return 0;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  // from_chars takes a "-" but not a second sign; "+-5" must read 0.
  if (kept.size() > 1 && kept[0] == '+' && kept[1] == '-') return 0;
  return value;
}

std::string health_and_status(const Json& row) {
  std::string health = string_member(row, "health");
  std::string status = string_member(row, "status");
  if (!health.empty() && !status.empty()) return health + "/" + status;
  return health.empty() ? status : health;
}

ColumnEntry id_column() {
  ColumnEntry column;
  column.field = "_id";
  column.type = "keyword";
  column.null = "NO";
  column.key = "PRI";
  column.comment = "Document id";
  return column;
}

ColumnEntry field_column(std::string name, std::string type, bool multi_field) {
  ColumnEntry column;
  column.field = std::move(name);
  column.type = std::move(type);
  column.null = "YES";
  if (multi_field) column.extra = "multi-field";
  return column;
}

// Counts the columns that documents or a mapping flatten into against the
// bounds, and names the bound that was hit.
class ColumnTally {
 public:
  explicit ColumnTally(std::string what) : what_(std::move(what)) {}

  Status enter(std::size_t depth) const {
    if (depth <= kEsMaxFieldDepth) return {};
    return fail("The Elasticsearch " + what_ + " nests deeper than " + std::to_string(kEsMaxFieldDepth) +
                " levels.");
  }

  Status add(std::size_t name_bytes) {
    if (++columns_ > kEsMaxColumns) {
      return fail("The Elasticsearch " + what_ + " has more than " + std::to_string(kEsMaxColumns) + " fields.");
    }
    name_bytes_ += name_bytes;
    if (name_bytes_ > kEsMaxColumnNameBytes) {
      return fail("The field names of the Elasticsearch " + what_ + " take more than " +
                  std::to_string(kEsMaxColumnNameBytes >> 20) + " MiB.");
    }
    return {};
  }

 private:
  std::string what_;
  std::size_t columns_ = 0;
  std::size_t name_bytes_ = 0;
};

// A dotted field path built in one buffer: a level appends its key and
// takes it off again, so that nested levels never hold copies of their
// parents' path.
class FieldPath {
 public:
  explicit FieldPath(std::string start = {}) : path_(std::move(start)) {}
  std::size_t push(const std::string& key) {
    std::size_t before = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += key;
    return before;
  }
  void pop(std::size_t before) { path_.resize(before); }
  const std::string& text() const { return path_; }

 private:
  std::string path_;
};

// Json objects iterate their members in byte order of the keys, which is the
// order the columns and flat rows are built in.
Status flatten_mapping(FieldPath& path, const Json& properties, std::size_t depth, ColumnTally& tally,
                       std::vector<ColumnEntry>& columns) {
  if (!properties.is_object()) return {};
  QB_TRY_STATUS(tally.enter(depth));
  for (const auto& [key, definition] : properties.items()) {
    std::size_t parent = path.push(key);
    const Json* type = member(definition, "type");
    const Json* children = member(definition, "properties");
    std::string type_name = type != nullptr && type->is_string() ? type->get<std::string>()
                            : children != nullptr               ? "object"
                                                                : "unknown";
    QB_TRY_STATUS(tally.add(path.text().size()));
    columns.push_back(field_column(path.text(), type_name, false));
    if (children != nullptr) QB_TRY_STATUS(flatten_mapping(path, *children, depth + 1, tally, columns));
    const Json* fields = member(definition, "fields");
    if (fields != nullptr && fields->is_object()) {
      for (const auto& [sub_name, sub_definition] : fields->items()) {
        const Json* sub_type = member(sub_definition, "type");
        std::size_t field = path.push(sub_name);
        QB_TRY_STATUS(tally.add(path.text().size()));
        columns.push_back(field_column(path.text(),
                                       sub_type != nullptr && sub_type->is_string() ? sub_type->get<std::string>()
                                                                                    : "keyword",
                                       true));
        path.pop(field);
      }
    }
    path.pop(parent);
  }
  return {};
}

// Writes the text between double quotes, with backslash escapes for the
// quote, the backslash and control characters.
std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::optional<std::int64_t> json_int64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto raw = value->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(raw);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::int64_t es_parse_count(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    auto raw = value->get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(raw);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) return saturated(value->get<double>());
  if (value->is_string()) return count_from_text(value->get<std::string>());
  return 0;
}

std::vector<TableEntry> es_indices_from_cat(const Json& rows) {
  std::vector<TableEntry> entries;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::string name = string_member(row, "index");
    if (name.empty() || name.front() == '.') continue;
    TableEntry entry;
    entry.name = std::move(name);
    entry.engine = "elasticsearch";
    entry.rows = es_parse_count(member(row, "docs.count"));
    entry.rows_approx = true;
    entry.data_length = std::max(es_parse_count(member(row, "store.size")), es_parse_count(member(row, "pri.store.size")));
    entry.comment = health_and_status(row);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TableEntry& left, const TableEntry& right) { return left.name < right.name; });
  return entries;
}

namespace {

// The longest index name Elasticsearch allows, and the longest text of the
// other cat columns worth keeping: a count, a size, a health or a status.
constexpr std::size_t kMaxIndexNameBytes = 255;
constexpr std::size_t kMaxCatTextBytes = 64;

bool is_cat_column(const std::string& key) {
  return key == "index" || key == "docs.count" || key == "store.size" || key == "pri.store.size" ||
         key == "health" || key == "status";
}

// Reads the cat answer as events of the JSON reader and keeps only what the
// index list uses: the six columns of each element, texts of a sensible
// length. Nothing else (other members, nested values, overlong texts) is
// ever stored, so a hostile answer costs little more than its own bytes, and
// the reading stops at the first element past the bound.
class CatReader {
 public:
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(Json(value)); }
  bool binary(Json::binary_t&) { return scalar(Json(nullptr)); }
  bool string(Json::string_t& value) {
    std::size_t limit = key_ == "index" ? kMaxIndexNameBytes : kMaxCatTextBytes;
    if (in_element() && value.size() > limit) return true;  // read as absent
    return scalar(Json(std::move(value)));
  }
  bool start_object(std::size_t) {
    ++depth_;
    if (depth_ == 1) top_is_array_ = false;
    if (depth_ == 2 && top_is_array_) {
      if (++elements_ > kEsMaxIndices) return false;
      element_ = Json::object();
    }
    return true;
  }
  bool key(Json::string_t& key) {
    if (in_element()) key_ = std::move(key);
    return true;
  }
  bool end_object() {
    if (in_element()) rows_.push_back(std::move(element_));
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (++depth_ == 1) top_is_array_ = true;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  bool over_bound() const { return elements_ > kEsMaxIndices; }
  bool top_is_array() const { return top_is_array_; }
  const std::string& error() const { return error_; }
  Json take_rows() { return std::move(rows_); }

 private:
  bool in_element() const { return depth_ == 2 && top_is_array_; }
  bool scalar(Json value) {
    if (in_element() && is_cat_column(key_)) element_[key_] = std::move(value);
    return true;
  }

  int depth_ = 0;
  bool top_is_array_ = false;
  std::size_t elements_ = 0;
  std::string key_;
  Json element_;
  Json rows_ = Json::array();
  std::string error_;
};

}  // namespace

Result<Json> es_read_cat_answer(const std::string& body) {
  if (is_blank(body)) return Json(nullptr);
  CatReader reader;
  bool read = Json::sax_parse(body, &reader);
  if (reader.over_bound()) {
    return fail("The cluster lists more than " + std::to_string(kEsMaxIndices) +
                " indices; Quillbox shows at most that many.");
  }
  if (!read) return fail("Invalid JSON from Elasticsearch: " + reader.error());
  if (!reader.top_is_array()) return Json(nullptr);
  return reader.take_rows();
}

Result<std::vector<TableEntry>> es_list_indices(EsClient& client) {
  auto body = es_get_body(client, kCatIndicesPath);
  if (!body) return body.take_error();
  auto rows = es_read_cat_answer(*body);
  if (!rows) return rows.take_error();
  if (!rows->is_array()) return fail("Unexpected _cat/indices response.");
  return es_indices_from_cat(*rows);
}

Result<std::optional<TableEntry>> es_index_info(EsClient& client, const std::string& index) {
  auto entries = es_list_indices(client);
  if (!entries) return entries.take_error();
  for (TableEntry& entry : *entries) {
    if (entry.name == index) return std::optional<TableEntry>(std::move(entry));
  }
  return std::optional<TableEntry>();
}

Result<std::vector<ColumnEntry>> es_columns_from_mapping(const Json& mapping, const std::string& index) {
  const Json* part = member(mapping, index.c_str());
  // An alias or a pattern is answered under the concrete index's name.
  if (part == nullptr && mapping.is_object() && !mapping.empty()) part = &mapping.begin().value();
  const Json* mappings = part != nullptr ? member(*part, "mappings") : nullptr;
  const Json* properties = mappings != nullptr ? member(*mappings, "properties") : nullptr;
  std::vector<ColumnEntry> columns{id_column()};
  if (properties == nullptr) return columns;
  FieldPath path;
  ColumnTally tally("mapping");
  QB_TRY_STATUS(flatten_mapping(path, *properties, 1, tally, columns));
  return columns;
}

Result<std::vector<ColumnEntry>> es_index_columns(EsClient& client, const std::string& index) {
  QB_TRY_STATUS(es_validate_index_name(index));
  auto mapping = es_get_within(client, "/" + es_escape_index_name(index) + "/_mapping", kEsMaxMappingBytes);
  if (!mapping) return mapping.take_error();
  return es_columns_from_mapping(*mapping, index);
}

namespace {

// Flattens one document's source into its row, its members in byte order of
// their keys; every member the row gets counts in `tally`. The values are
// moved out of the source, so that a long text is not held twice.
Status flatten_document(FieldPath& path, Json& value, std::size_t depth, ColumnTally& tally, Json& row) {
  if (!value.is_object()) {
    QB_TRY_STATUS(tally.add(path.text().size()));
    row[path.text()] = value.is_structured() ? Json(dump_json(value)) : std::move(value);
    return {};
  }
  QB_TRY_STATUS(tally.enter(depth));
  for (auto member = value.begin(); member != value.end(); ++member) {
    std::size_t parent = path.push(member.key());
    Json& child = member.value();
    if (child.is_object()) {
      QB_TRY_STATUS(flatten_document(path, child, depth + 1, tally, row));
    } else {
      QB_TRY_STATUS(tally.add(path.text().size()));
      row[path.text()] = child.is_array() ? Json(dump_json(child)) : std::move(child);
    }
    path.pop(parent);
  }
  return {};
}

}  // namespace

void es_flatten_document(const std::string& prefix, const Json& value, Json& row) {
  Json source = value;
  FieldPath path(prefix);
  // A bound that is hit ends the flattening quietly here; reading a page
  // of documents reports it.
  ColumnTally tally("document");
  (void)flatten_document(path, source, 1, tally, row);
}

std::string es_strip_query_string_specials(const std::string& term) {
  static constexpr std::string_view kSpecials = "!\"&()*+-/:<=>?[\\]^{|}~";
  std::string out;
  for (char c : term) {
    if (kSpecials.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

Json es_search_body(std::int64_t from, std::int64_t size, const std::string& term) {
  Json query = term.empty() ? Json{{"match_all", Json::object()}}
                            : Json{{"query_string",
                                    {{"query", "*" + es_strip_query_string_specials(term) + "*"},
                                     {"default_operator", "AND"}}}};
  return Json{{"from", from}, {"size", size}, {"track_total_hits", true}, {"query", std::move(query)}};
}

std::string es_search_text(const std::string& index, std::int64_t from, std::int64_t size,
                           const std::string& term) {
  std::string window = "(from=" + std::to_string(from) + ", size=" + std::to_string(size) + ")";
  if (term.empty()) return "GET /" + index + "/_search " + window;
  return "GET /" + index + "/_search query_string=" + quoted_text(term) + " " + window;
}

std::int64_t es_hits_total(const Json* total) {
  if (auto value = total != nullptr ? json_int64(member(*total, "value")) : std::nullopt) return *value;
  return json_int64(total).value_or(0);
}

Result<EsSearchPage> es_page_from_hits(Json reply, std::size_t max_row_bytes) {
  EsSearchPage page;
  const Json* hits = member(reply, "hits");
  page.total = es_hits_total(hits != nullptr ? member(*hits, "total") : nullptr);
  page.columns.push_back("_id");
  std::set<std::string> seen{"_id"};
  Json* list = hits != nullptr && hits->is_object() && hits->contains("hits") ? &reply["hits"]["hits"] : nullptr;
  if (list == nullptr || !list->is_array()) return page;
  // The page's columns are counted once each; a document's own members are
  // counted as it is flattened, so a single document cannot grow past the
  // bounds before the page's count sees it.
  ColumnTally page_tally("documents of this page");
  RowBudget budget(max_row_bytes);
  for (Json& hit : *list) {
    const Json* id = member(hit, "_id");
    Json source = hit.is_object() && hit.contains("_source") ? std::move(hit["_source"]) : Json::object();
    Json row = Json::object();
    FieldPath path;
    ColumnTally document_tally("document");
    QB_TRY_STATUS(flatten_document(path, source, 1, document_tally, row));
    // A source member named _id stands in the row instead of the id.
    if (!row.contains("_id")) row["_id"] = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
    if (!budget.take_row(row)) {
      page.cut_at_byte_budget = true;
      break;
    }
    for (const auto& [key, value] : row.items()) {
      if (!seen.insert(key).second) continue;
      QB_TRY_STATUS(page_tally.add(key.size()));
      page.columns.push_back(key);
    }
    page.rows.push_back(std::move(row));
  }
  return page;
}

Result<EsSearchPage> es_page_from_answer(const std::string& body, std::size_t max_row_bytes) {
  if (auto page = es_read_plain_search_answer(body, max_row_bytes)) return std::move(*page);
  auto reply = es_parse_response(200, body);
  if (!reply) return reply.take_error();
  // The rows take the values out of the reply, whose tree is then dropped.
  return es_page_from_hits(std::move(*reply), max_row_bytes);
}

Result<EsSearchAnswer> es_search_answer(EsClient& client, const std::string& index, std::int64_t page,
                                        std::int64_t per_page, const std::string& term) {
  QB_TRY_STATUS(es_validate_index_name(index));
  std::int64_t from = (page - 1) * per_page;
  auto body = es_post_body(client, "/" + es_escape_index_name(index) + "/_search", es_search_body(from, per_page, term));
  if (!body) return body.take_error();
  return EsSearchAnswer{std::move(*body), es_search_text(index, from, per_page, term)};
}

Result<EsSearchPage> es_search(EsClient& client, const std::string& index, std::int64_t page,
                               std::int64_t per_page, const std::string& term, std::size_t max_row_bytes) {
  auto answer = es_search_answer(client, index, page, per_page, term);
  if (!answer) return answer.take_error();
  auto found = es_page_from_answer(answer->body, max_row_bytes);
  if (!found) return found.take_error();
  found->sql = std::move(answer->sql);
  return found;
}

}  // namespace qb

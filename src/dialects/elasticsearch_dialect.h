// The Elasticsearch engine: the HTTP client of a cluster, its indices,
// mappings and searches. Indices read as tables, mapped fields as columns and
// documents as flat rows keyed by dotted field paths. The engine only reads:
// it sends GET and POST requests and none of them changes the cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "records/engine_types.h"

namespace qb {

// The connection's HTTP handle (a libcurl easy handle and its header list),
// defined by the client module so that this header needs no libcurl.
struct EsHttp;
class JsonWriter;
struct EsHttpDeleter {
  void operator()(EsHttp* http) const;
};

// Replies larger than this stop the transfer: a mapping or a page of
// documents never needs it, and an endless body must not fill the memory.
inline constexpr std::size_t kEsMaxReplyBytes = std::size_t{256} * 1024 * 1024;

struct EsClient {
  std::string base_url;       // scheme, host, port and path prefix; no trailing "/"
  std::string authorization;  // the Authorization header value, or empty
  std::string cluster_name;
  // The largest reply this client reads.
  std::size_t max_reply_bytes = kEsMaxReplyBytes;
  // Built on the first request and reused, so the cluster connection is kept.
  std::unique_ptr<EsHttp, EsHttpDeleter> http;
  // The room of an answer's body handed back once read (es_keep_body_room),
  // which the next answer is received into.
  std::string spare_body;
};

// One page of documents of an index.
struct EsSearchPage {
  std::vector<std::string> columns;
  std::vector<Json> rows;
  std::int64_t total = 0;
  std::string sql;
  // True when the rows stopped at the page's byte budget (RowBudget).
  bool cut_at_byte_budget = false;
};

// Bounds of the columns that documents and mappings flatten into: how deep
// objects may nest, and how many columns and bytes of column names one page
// of documents (or one mapping) may give. Column names repeat their
// parents' path, so without them a small hostile document of deeply nested
// long keys flattens into names many times its own size. A bound that is
// hit fails the request with a text that names it.
inline constexpr std::size_t kEsMaxFieldDepth = 128;
inline constexpr std::size_t kEsMaxColumns = 50000;
inline constexpr std::size_t kEsMaxColumnNameBytes = std::size_t{8} << 20;
// A mapping larger than this is refused on transfer; real mappings are far
// smaller even with thousands of fields.
inline constexpr std::size_t kEsMaxMappingBytes = std::size_t{32} << 20;
// The index list holds at most this many indices.
inline constexpr std::size_t kEsMaxIndices = 100000;

// The base URL for a host and port as typed in the connection dialog, or
// "Host is required.".
Result<std::string> es_base_url(const std::string& host, std::uint16_t port);
// The Authorization header value for the credentials (empty for none), or
// "Invalid API key header: failed to parse header value".
Result<std::string> es_authorization(const std::string& user, const std::string& password);

Result<std::unique_ptr<EsClient>> es_connect(const std::string& host, std::uint16_t port,
                                             const std::string& user, const std::string& password);
Result<Json> es_get(EsClient& client, const std::string& path);
// es_get with a smaller transfer limit than the client's.
Result<Json> es_get_within(EsClient& client, const std::string& path, std::size_t max_bytes);
// The body of a successful answer as received, for a caller that reads it
// itself; a failed answer gives its failure text as es_get does.
Result<std::string> es_get_body(EsClient& client, const std::string& path);
Result<Json> es_post_json(EsClient& client, const std::string& path, const Json& body);
// es_post_json's request, answered with the body as es_get_body does.
Result<std::string> es_post_body(EsClient& client, const std::string& path, const Json& body);
// Hands the body of an answer that was read back to the client, whose next
// answer is received into its room: the pages of a large answer then stay
// in memory between requests instead of being taken afresh, and filled
// page fault by page fault, for each one. A room past a few MiB is freed.
void es_keep_body_room(EsClient& client, std::string body);
// Reads one HTTP answer: its JSON value, or the failure text for its status.
Result<Json> es_parse_response(long status, const std::string& body);

std::string es_escape_index_name(const std::string& name);

Result<std::vector<TableEntry>> es_list_indices(EsClient& client);
Result<std::optional<TableEntry>> es_index_info(EsClient& client, const std::string& index);
Result<std::vector<ColumnEntry>> es_index_columns(EsClient& client, const std::string& index);
// A search's answer body, and the text that the page shows for the search.
struct EsSearchAnswer {
  std::string body;
  std::string sql;
};
Result<EsSearchAnswer> es_search_answer(EsClient& client, const std::string& index, std::int64_t page,
                                        std::int64_t per_page, const std::string& term);
// The rows stop at the last whole row within `max_row_bytes` of JSON text.
Result<EsSearchPage> es_search(EsClient& client, const std::string& index, std::int64_t page,
                               std::int64_t per_page, const std::string& term,
                               std::size_t max_row_bytes = std::numeric_limits<std::size_t>::max());

// The pieces of the above that turn cluster answers into records.
std::int64_t es_parse_count(const Json* value);
std::vector<TableEntry> es_indices_from_cat(const Json& rows);
// Reads a cat answer keeping only what the index list uses (below); fails
// with the reader's text, or when it lists more than kEsMaxIndices.
Result<Json> es_read_cat_answer(const std::string& body);
// Fails when the mapping passes the column bounds above.
Result<std::vector<ColumnEntry>> es_columns_from_mapping(const Json& mapping, const std::string& index);
void es_flatten_document(const std::string& prefix, const Json& value, Json& row);
Json es_search_body(std::int64_t from, std::int64_t size, const std::string& term);
std::string es_strip_query_string_specials(const std::string& term);
std::string es_search_text(const std::string& index, std::int64_t from, std::int64_t size,
                           const std::string& term);
// Fails when the documents pass the column bounds above.
Result<EsSearchPage> es_page_from_hits(Json reply,
                                       std::size_t max_row_bytes = std::numeric_limits<std::size_t>::max());
// The count of a search answer's hits.total: its value member, or the
// number itself; 0 when neither is an integer of the 64-bit range.
std::int64_t es_hits_total(const Json* total);
// The page of a successful search answer's body: the quick reader below
// when it reads the body, else the JSON reader and es_page_from_hits, with
// the same page or failure text either way.
Result<EsSearchPage> es_page_from_answer(const std::string& body,
                                         std::size_t max_row_bytes = std::numeric_limits<std::size_t>::max());
// Reads a search answer of the common form straight into its page, without
// building the answer's tree first: strict JSON, each object's keys
// distinct, the documents flattening into distinct columns within the
// bounds and the page's byte budget. Anything else (a syntax error, a
// repeated key, a \u escape, a number outside the 64-bit range, a bound or
// the budget reached, an unusual shape) gives nullopt, and the caller reads
// the body the general way, which then gives the page or the exact failure.
std::optional<EsSearchPage> es_read_plain_search_answer(std::string_view body, std::size_t max_row_bytes);

// What es_write_plain_search_answer gives besides the rows' text.
struct EsWrittenRows {
  std::vector<std::string> columns;
  std::int64_t total = 0;
  std::size_t rows = 0;
};
// How written rows carry integers: as numbers, as a browse page does, or
// past the exact range of a JavaScript number (beyond_exact_integer) as
// their decimal text, as an export does.
enum class EsIntegers { AsNumbers, LargeAsText };
// The same reader, writing the page's rows into `rows` as the array that
// the JSON library writes for EsSearchPage::rows (with `integers` applied
// to its cells), instead of building them. It also gives up once the rows'
// text would pass kStreamPartBytes. On nullopt `rows` holds text to be
// dropped.
std::optional<EsWrittenRows> es_write_plain_search_answer(std::string_view body, std::size_t max_row_bytes,
                                                          JsonWriter& rows,
                                                          EsIntegers integers = EsIntegers::AsNumbers);

}  // namespace qb

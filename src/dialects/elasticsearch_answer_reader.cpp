// The quick reader of search answers: one pass over the body's bytes that
// checks the JSON as strictly as the JSON library does and builds the flat
// rows as it goes, so that a page of documents is not first built as a tree
// of the whole answer, then walked for its depth and then flattened. It
// takes only the form every cluster sends for a page of hits; whenever it
// meets something else it gives up, and es_page_from_answer reads the body
// the general way, which alone decides the unusual cases and writes every
// failure text.
//
// The reader builds the rows either as row objects (RowsAsTree) or as the
// text of the reply's rows (RowsAsText), which writes each row as the JSON
// library would write its row object, keys in order, without building it.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "common/json_writer.h"
#include "common/text.h"
#include "records/engine_types.h"
#include "dialects/elasticsearch_dialect.h"

namespace qb {
namespace {

// Deeper values than this are left to the general reader, which checks its
// own bound of 512 levels; documents stop at kEsMaxFieldDepth well before.
constexpr std::size_t kMaxQuickNesting = 200;
// Objects with more members that are objects themselves are left to the
// general reader, so that finding a repeated key stays a short search.
constexpr std::size_t kMaxQuickObjectMembers = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The hash of a document's dotted field path, grown a member at a time as
// the path is (FNV-1a over its bytes), so that a member nested under a long
// path costs only its own key.
constexpr std::uint64_t kPathHashStart = 14695981039346656037ull;

std::uint64_t path_hash_with(std::uint64_t hash, bool first, std::string_view key) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  if (!first) hash = (hash ^ static_cast<unsigned char>('.')) * kPrime;
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
  return hash;
}

// Whether two rows (objects, their keys in order) have the same keys.
bool same_keys(const Json& row, const Json& other) {
  const auto& members = row.get_ref<const Json::object_t&>();
  const auto& others = other.get_ref<const Json::object_t&>();
  if (members.size() != others.size()) return false;
  for (auto member = members.begin(), next = others.begin(); member != members.end(); ++member, ++next) {
    if (member->first != next->first) return false;
  }
  return true;
}

// The page's columns in the order met, "_id" first, within the page's
// bounds.
class PageColumns {
 public:
  explicit PageColumns(std::vector<std::string>& columns) : columns_(columns) {
    columns_.push_back("_id");
    seen_.insert("_id");
  }

  bool add(const std::string& key) {
    if (!seen_.insert(key).second) return true;
    if (++count_ > kEsMaxColumns) return false;
    name_bytes_ += key.size();
    if (name_bytes_ > kEsMaxColumnNameBytes) return false;
    columns_.push_back(key);
    return true;
  }

 private:
  std::vector<std::string>& columns_;
  std::set<std::string> seen_;
  std::size_t count_ = 0;
  std::size_t name_bytes_ = 0;
};

// The rows as row objects of the page.
class RowsAsTree {
 public:
  // Every leaf arrives as a value of the JSON library.
  static constexpr bool kTakesStringText = false;

  explicit RowsAsTree(std::size_t max_row_bytes) : budget_(max_row_bytes), columns_(page_.columns) {}

  void begin_row() { row_ = Json::object(); }
  // An object of the document begins at `path`: none may stand where a
  // leaf is already.
  bool object_at(const std::string& path, std::uint64_t) { return members().count(path) == 0; }
  bool leaf(const std::string& path, std::uint64_t, Json value) {
    return members().emplace(path, std::move(value)).second;
  }

  // As es_page_from_hits: the row within the byte budget, its new columns
  // in the order met and within the page's bounds.
  bool end_row(std::optional<Json>& id) {
    // A source member named _id stands in the row instead of the id.
    if (members().find("_id") == members().end()) {
      members().emplace("_id", id.has_value() && id->is_string() ? std::move(*id) : Json(std::string()));
    }
    if (!budget_.take_row(row_)) return false;
    // A row with the keys of the row before adds no column: a page of like
    // documents is spared a lookup of every cell's key.
    if (page_.rows.empty() || !same_keys(row_, page_.rows.back())) {
      for (const auto& [key, value] : row_.items()) {
        if (!columns_.add(key)) return false;
      }
    }
    page_.rows.push_back(std::move(row_));
    return true;
  }

  EsSearchPage take(std::int64_t total) {
    page_.total = total;
    return std::move(page_);
  }

 private:
  Json::object_t& members() { return row_.get_ref<Json::object_t&>(); }

  RowBudget budget_;
  EsSearchPage page_;
  PageColumns columns_;
  Json row_;
};

// The rows as the text of the reply's array of row objects. A row's cells
// are written aside as they are read, then joined in the order of their
// keys, which is the order the row object keeps. Whatever the tree would
// not take the same way makes the reader give up: a repeated column, and,
// more strictly than the tree, any object of the document at the path of
// one of its leaves. So does a page whose text passes kStreamPartBytes,
// which the row objects' road streams to the page instead.
class RowsAsText {
 public:
  // A string leaf without escapes may arrive as its text (string_leaf).
  static constexpr bool kTakesStringText = true;

  RowsAsText(std::size_t max_row_bytes, EsIntegers integers, JsonWriter& rows, std::vector<std::string>& columns)
      : budget_(max_row_bytes), integers_(integers), rows_(rows), columns_(columns) {
    rows_.begin_array();
  }

  void begin_row() {
    cells_.clear();
    keys_.clear();
    values_.rewind(JsonWriter::Mark{});
    objects_.clear();
    has_id_ = false;
  }
  // Only the path's hash is kept: a long path nested deep would otherwise
  // be held once per level. Two paths of one hash merely make the reader
  // give up.
  bool object_at(const std::string&, std::uint64_t path_hash) {
    objects_.push_back(path_hash);
    return true;
  }
  bool leaf(const std::string& path, std::uint64_t path_hash, const Json& value) {
    if (integers_ == EsIntegers::LargeAsText && beyond_exact_integer(value)) {
      add_cell(path, path_hash, Json(value.dump()));
    } else {
      add_cell(path, path_hash, value);
    }
    return after_leaf(path);
  }
  // A string leaf as the text that the writer would write for it.
  bool string_leaf(const std::string& path, std::uint64_t path_hash, std::string_view text) {
    add_cell_text(path, path_hash, text);
    return after_leaf(path);
  }

  bool end_row(const std::optional<Json>& id) {
    if (!has_id_) {
      add_cell("_id", path_hash_with(kPathHashStart, true, "_id"),
               id.has_value() && id->is_string() ? *id : Json(std::string()));
    }
    if (!same_shape_as_last_row() && !take_shape()) return false;
    if (!objects_apart_from_leaves()) return false;
    write_row_text();
    if (rows_.size() + row_text_.size() > kStreamPartBytes || !budget_.take_row_bytes(row_text_.size())) return false;
    rows_.raw(row_text_);
    ++rows_written_;
    return true;
  }

  // Closes the array; the number of rows in it.
  std::size_t finish() {
    rows_.end_array();
    return rows_written_;
  }

 private:
  struct Cell {
    std::size_t key_at;
    std::size_t key_size;
    std::size_t value_at;
    std::size_t value_size;
    std::uint64_t path_hash;
  };

  void add_cell(std::string_view path, std::uint64_t path_hash, const Json& value) {
    std::size_t value_at = values_.size();
    values_.value(value);
    cells_.push_back({keys_.size(), path.size(), value_at, values_.size() - value_at, path_hash});
    keys_.append(path);
  }

  void add_cell_text(std::string_view path, std::uint64_t path_hash, std::string_view text) {
    std::size_t value_at = values_.size();
    values_.raw(text);
    cells_.push_back({keys_.size(), path.size(), value_at, text.size(), path_hash});
    keys_.append(path);
  }

  bool after_leaf(const std::string& path) {
    if (path == "_id") has_id_ = true;
    // A page whose text grows this long is left to the row objects, which
    // hand it to the page in parts as it is written.
    return rows_.size() + keys_.size() + values_.size() <= kStreamPartBytes;
  }

  std::string_view key(const Cell& cell) const { return std::string_view(keys_).substr(cell.key_at, cell.key_size); }
  std::string_view value(const Cell& cell) const { return values_.view().substr(cell.value_at, cell.value_size); }

  // What every row with the same keys in the same order shares: the order
  // in which its cells are written, and each cell's text before its value
  // (the comma or the brace, the key, the colon). A page of like documents
  // thus sorts and escapes its keys once.
  struct RowShape {
    std::string keys;
    std::vector<std::size_t> key_sizes;
    std::vector<std::size_t> order;
    std::string key_texts;
    std::vector<std::size_t> key_text_ends;
  };

  bool same_shape_as_last_row() const {
    if (shape_.key_sizes.size() != cells_.size() || shape_.keys != keys_) return false;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (shape_.key_sizes[i] != cells_[i].key_size) return false;
    }
    return true;
  }

  // Makes the row's keys the shape of the rows that follow, and adds its
  // columns to the page's; false when a key repeats or the page cannot take
  // them, which ends the reading.
  bool take_shape() {
    shape_.keys = keys_;
    shape_.key_sizes.clear();
    shape_.order.clear();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      shape_.key_sizes.push_back(cells_[i].key_size);
      shape_.order.push_back(i);
    }
    std::sort(shape_.order.begin(), shape_.order.end(),
              [&](std::size_t a, std::size_t b) { return key(cells_[a]) < key(cells_[b]); });
    // Sorted, a repeated key stands beside its twin.
    for (std::size_t i = 1; i < shape_.order.size(); ++i) {
      if (key(cells_[shape_.order[i - 1]]) == key(cells_[shape_.order[i]])) return false;
    }
    JsonWriter texts;
    shape_.key_text_ends.clear();
    for (std::size_t i = 0; i < shape_.order.size(); ++i) {
      texts.raw(i == 0 ? "{" : ",");
      texts.string(key(cells_[shape_.order[i]]));
      texts.raw(":");
      shape_.key_text_ends.push_back(texts.size());
    }
    shape_.key_texts = std::string(texts.view());
    for (std::size_t i : shape_.order) {
      if (!columns_.add(std::string(key(cells_[i])))) return false;
    }
    return true;
  }

  // No object of the document began at the path of one of its leaves.
  bool objects_apart_from_leaves() {
    if (objects_.empty()) return true;
    std::sort(objects_.begin(), objects_.end());
    for (const Cell& cell : cells_) {
      if (std::binary_search(objects_.begin(), objects_.end(), cell.path_hash)) return false;
    }
    return true;
  }

  // The row object's text, keys in order, as the JSON library writes it.
  void write_row_text() {
    row_text_.clear();
    std::size_t key_text_at = 0;
    for (std::size_t i = 0; i < shape_.order.size(); ++i) {
      row_text_.append(shape_.key_texts, key_text_at, shape_.key_text_ends[i] - key_text_at);
      key_text_at = shape_.key_text_ends[i];
      row_text_.append(value(cells_[shape_.order[i]]));
    }
    row_text_.push_back('}');
  }

  RowBudget budget_;
  EsIntegers integers_;
  JsonWriter& rows_;
  PageColumns columns_;
  std::size_t rows_written_ = 0;
  // The row being read: its cells, whose keys and value texts are held in
  // keys_ and values_, and the hashes of the paths where its objects began.
  std::vector<Cell> cells_;
  std::string keys_;
  JsonWriter values_;
  std::vector<std::uint64_t> objects_;
  bool has_id_ = false;
  RowShape shape_;
  std::string row_text_;
};

template <class Rows>
class AnswerReader {
 public:
  AnswerReader(std::string_view body, Rows& rows) : at_(body.data()), end_(body.data() + body.size()), rows_(rows) {}

  // Reads the whole body; false when it is not of the form this reader takes.
  bool read() {
    if (!read_answer()) return false;
    skip_space();
    return at_ == end_;
  }

  std::int64_t total() const { return es_hits_total(total_.has_value() ? &*total_ : nullptr); }

 private:
  // ---- JSON text ----------------------------------------------------------

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // Skips blanks and takes `c` when it comes next.
  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool next_is(char c) {
    skip_space();
    return at_ != end_ && *at_ == c;
  }

  // A string; at_ is on its opening quote.
  bool read_string(std::string& out) {
    out.clear();
    if (at_ == end_ || *at_ != '"') return false;
    ++at_;
    const char* run = at_;
    while (at_ != end_) {
      auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        out.append(run, at_);
        ++at_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        out.append(run, at_);
        if (!read_escape(out)) return false;
        run = at_;
      } else if (byte >= 0x80) {
        // The JSON library takes the same well-formed sequences as this
        // check, so a string read here is one it would read.
        std::size_t valid_prefix = 0;
        std::size_t length = utf8_sequence_length(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0,
                                                  &valid_prefix);
        if (length == 0) return false;
        at_ += length;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // A string without escapes, at_ on its opening quote: its text, quotes
  // included, and at_ past it. That is the very text the writer writes for
  // the string read from it, since the writer keeps well-formed UTF-8 and
  // escapes only what such a string cannot hold. Empty, with at_ where it
  // was, for a string with an escape.
  std::string_view plain_string_text() {
    const char* scan = at_ + 1;
    while (scan < end_) {
      auto byte = static_cast<unsigned char>(*scan);
      if (byte == '"') {
        std::string_view text(at_, static_cast<std::size_t>(scan + 1 - at_));
        at_ = scan + 1;
        return text;
      }
      if (byte < 0x20 || byte == '\\') return {};
      if (byte >= 0x80) {
        std::size_t valid_prefix = 0;
        std::size_t length = utf8_sequence_length(std::string_view(scan, static_cast<std::size_t>(end_ - scan)), 0,
                                                  &valid_prefix);
        if (length == 0) return {};
        scan += length;
      } else {
        ++scan;
      }
    }
    return {};
  }

  // The one-letter escapes; a \u escape is left to the general reader.
  bool read_escape(std::string& out) {
    if (end_ - at_ < 2) return false;
    char escaped = at_[1];
    at_ += 2;
    switch (escaped) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      default: return false;
    }
  }

  // A number in the JSON grammar, as the JSON library types it: an
  // integer without a sign is unsigned, with one signed, anything with a
  // fraction or an exponent a double.
  bool read_number(Json& out) {
    const char* start = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && is_digit(*at_)) ++at_;
    }
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ == end_ || !is_digit(*at_)) return false;
      while (at_ != end_ && is_digit(*at_)) ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !is_digit(*at_)) return false;
      while (at_ != end_ && is_digit(*at_)) ++at_;
    }
    // An integer outside the 64-bit range becomes a double there; that and
    // a double outside its range are left to the general reader.
    if (integral && *start == '-') {
      std::int64_t value = 0;
      auto [stop, error] = std::from_chars(start, at_, value);
      if (error != std::errc() || stop != at_) return false;
      out = value;
    } else if (integral) {
      std::uint64_t value = 0;
      auto [stop, error] = std::from_chars(start, at_, value);
      if (error != std::errc() || stop != at_) return false;
      out = value;
    } else {
      double value = 0;
      auto [stop, error] = std::from_chars(start, at_, value);
      if (error != std::errc() || stop != at_) return false;
      out = value;
    }
    return true;
  }

  bool read_literal(const char* word, Json value, Json& out) {
    std::size_t length = std::strlen(word);
    if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) return false;
    at_ += length;
    out = std::move(value);
    return true;
  }

  // Any value as a tree; an object with a repeated key gives up, since the
  // JSON library keeps the last of them in the first one's place.
  bool read_value(Json& out, std::size_t depth) {
    skip_space();
    if (at_ == end_ || depth > kMaxQuickNesting) return false;
    switch (*at_) {
      case '{': {
        ++at_;
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        if (take('}')) return true;
        do {
          std::string key;
          skip_space();
          if (!read_string(key) || !take(':')) return false;
          Json value;
          if (!read_value(value, depth + 1)) return false;
          if (!members.emplace(std::move(key), std::move(value)).second) return false;
        } while (take(','));
        return take('}');
      }
      case '[': {
        ++at_;
        out = Json::array();
        if (take(']')) return true;
        do {
          Json element;
          if (!read_value(element, depth + 1)) return false;
          out.push_back(std::move(element));
        } while (take(','));
        return take(']');
      }
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': return read_literal("true", true, out);
      case 'f': return read_literal("false", false, out);
      case 'n': return read_literal("null", nullptr, out);
      default: return read_number(out);
    }
  }

  // Reads the members of an object whose "{" was taken, calling
  // `on_member(key, depth)` with at_ before each value, which it reads.
  template <class OnMember>
  bool read_members(std::size_t depth, OnMember&& on_member) {
    if (take('}')) return true;
    std::string key;
    do {
      skip_space();
      if (!read_string(key) || !take(':')) return false;
      if (!on_member(key, depth)) return false;
    } while (take(','));
    return take('}');
  }

  // A value that the page does not use, checked all the same.
  bool skip_value(std::size_t depth) {
    Json ignored;
    return read_value(ignored, depth);
  }

  // ---- The answer's form --------------------------------------------------

  bool read_answer() {
    if (!take('{')) return false;
    bool hits_seen = false;
    return read_members(1, [&](const std::string& key, std::size_t depth) {
      if (key != "hits") return skip_value(depth + 1);
      if (hits_seen || !take('{')) return false;
      hits_seen = true;
      return read_hits(depth + 1);
    }) && hits_seen;
  }

  bool read_hits(std::size_t depth) {
    bool list_seen = false;
    return read_members(depth, [&](const std::string& key, std::size_t member_depth) {
      if (key == "total") {
        if (total_.has_value()) return false;
        total_.emplace();
        return read_value(*total_, member_depth + 1);
      }
      if (key != "hits") return skip_value(member_depth + 1);
      if (list_seen || !take('[')) return false;
      list_seen = true;
      return read_hit_list(member_depth + 1);
    }) && list_seen;
  }

  bool read_hit_list(std::size_t depth) {
    if (take(']')) return true;
    do {
      if (!take('{') || !read_hit(depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  // One hit: its _id and its _source flattened into the row.
  bool read_hit(std::size_t depth) {
    rows_.begin_row();
    std::optional<Json> id;
    bool source_seen = false;
    bool read = read_members(depth, [&](const std::string& key, std::size_t member_depth) {
      if (key == "_id") {
        if (id.has_value()) return false;
        id.emplace();
        return read_value(*id, member_depth + 1);
      }
      if (key != "_source") return skip_value(member_depth + 1);
      if (source_seen || !take('{')) return false;
      source_seen = true;
      return read_source(member_depth + 1);
    });
    return read && rows_.end_row(id);
  }

  // The document's members as flat columns. The JSON library keeps the
  // last of repeated keys, and flattening lets the later of two members
  // with the same dotted path win ("a.b" beside "a": {"b": ...}); the
  // quick reader gives up on both. A repeated leaf or such a pair of leaves
  // meets a column already in the row; a repeated key of an object is
  // caught by the keys of the objects that each level holds.
  bool read_source(std::size_t depth) {
    path_.clear();
    document_columns_ = 0;
    document_name_bytes_ = 0;
    return read_source_members(1, depth, kPathHashStart);
  }

  // `path_hash` is that of path_, the path of the object whose members these are.
  bool read_source_members(std::size_t field_depth, std::size_t depth, std::uint64_t path_hash) {
    if (field_depth > kEsMaxFieldDepth) return false;
    object_keys_[field_depth].clear();
    return read_members(depth, [&](const std::string& key, std::size_t member_depth) {
      if (is_object_key(field_depth, key)) return false;
      std::size_t parent = path_.size();
      std::uint64_t member_hash = path_hash_with(path_hash, path_.empty(), key);
      if (!path_.empty()) path_ += '.';
      path_ += key;
      bool read = next_is('{') ? read_nested(key, field_depth, member_depth, member_hash)
                               : read_leaf(member_depth, member_hash);
      path_.resize(parent);
      return read;
    });
  }

  bool is_object_key(std::size_t field_depth, const std::string& key) const {
    const std::vector<std::string>& keys = object_keys_[field_depth];
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  bool read_nested(const std::string& key, std::size_t field_depth, std::size_t depth, std::uint64_t path_hash) {
    ++at_;
    std::vector<std::string>& keys = object_keys_[field_depth];
    if (keys.size() == kMaxQuickObjectMembers || !rows_.object_at(path_, path_hash)) return false;
    keys.push_back(key);
    return read_source_members(field_depth + 1, depth + 1, path_hash);
  }

  bool read_leaf(std::size_t depth, std::uint64_t path_hash) {
    if (++document_columns_ > kEsMaxColumns) return false;
    document_name_bytes_ += path_.size();
    if (document_name_bytes_ > kEsMaxColumnNameBytes) return false;
    if constexpr (Rows::kTakesStringText) {
      // The nesting bound is read_value's.
      if (depth + 1 <= kMaxQuickNesting && next_is('"')) {
        std::string_view text = plain_string_text();
        if (!text.empty()) return rows_.string_leaf(path_, path_hash, text);
      }
    }
    Json value;
    if (!read_value(value, depth + 1)) return false;
    if (value.is_array()) value = dump_json(value);
    return rows_.leaf(path_, path_hash, std::move(value));
  }

  const char* at_;
  const char* end_;
  Rows& rows_;
  std::optional<Json> total_;
  // The document being read: its current path and what its columns take.
  std::string path_;
  // Per level of the document, the keys of the objects among the members
  // of the object open there.
  std::vector<std::vector<std::string>> object_keys_ = std::vector<std::vector<std::string>>(kEsMaxFieldDepth + 1);
  std::size_t document_columns_ = 0;
  std::size_t document_name_bytes_ = 0;
};

}  // namespace

std::optional<EsSearchPage> es_read_plain_search_answer(std::string_view body, std::size_t max_row_bytes) {
  RowsAsTree rows(max_row_bytes);
  AnswerReader reader(body, rows);
  if (!reader.read()) return std::nullopt;
  return rows.take(reader.total());
}

std::optional<EsWrittenRows> es_write_plain_search_answer(std::string_view body, std::size_t max_row_bytes,
                                                          JsonWriter& rows, EsIntegers integers) {
  EsWrittenRows written;
  RowsAsText text(max_row_bytes, integers, rows, written.columns);
  AnswerReader reader(body, text);
  if (!reader.read()) return std::nullopt;
  written.rows = text.finish();
  written.total = reader.total();
  return written;
}

}  // namespace qb

// The quick reader of search answers: it takes the JSON library's events
// for the body (its SAX interface) and builds the flat rows as they come,
// so that a page of documents is not first built as a tree of the whole
// answer, then walked for its depth and then flattened. It takes only the
// form every cluster sends for a page of hits; whenever it meets something
// else it gives up, and es_page_from_answer reads the body the general way,
// which alone decides the unusual cases and writes every failure text.
//
// The reader builds the rows either as row objects (RowsAsTree) or as the
// text of the reply's rows (RowsAsText), which writes each row as the JSON
// library would write its row object, keys in order, without building it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json_writer.h"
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
    if (path == "_id") has_id_ = true;
    // A page whose text grows this long is left to the row objects, which
    // hand it to the page in parts as it is written.
    return rows_.size() + keys_.size() + values_.size() <= kStreamPartBytes;
  }

  bool end_row(const std::optional<Json>& id) {
    if (!has_id_) {
      add_cell("_id", path_hash_with(kPathHashStart, true, "_id"),
               id.has_value() && id->is_string() ? *id : Json(std::string()));
    }
    std::sort(cells_.begin(), cells_.end(), [&](const Cell& a, const Cell& b) { return key(a) < key(b); });
    const std::size_t bytes = row_bytes();
    if (!distinct_keys() || rows_.size() + bytes > kStreamPartBytes || !budget_.take_row_bytes(bytes)) return false;
    if (!same_keys_as_last_row()) {
      for (const Cell& cell : cells_) {
        if (!columns_.add(std::string(key(cell)))) return false;
      }
      last_keys_.clear();
      for (const Cell& cell : cells_) last_keys_.emplace_back(key(cell));
    }
    rows_.begin_object();
    for (const Cell& cell : cells_) {
      rows_.key(key(cell));
      rows_.raw(value(cell));
    }
    rows_.end_object();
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

  std::string_view key(const Cell& cell) const { return std::string_view(keys_).substr(cell.key_at, cell.key_size); }
  std::string_view value(const Cell& cell) const { return values_.view().substr(cell.value_at, cell.value_size); }

  // The cells are sorted: a repeated key stands beside its twin.
  bool distinct_keys() {
    for (std::size_t i = 1; i < cells_.size(); ++i) {
      if (key(cells_[i - 1]) == key(cells_[i])) return false;
    }
    if (objects_.empty()) return true;
    std::sort(objects_.begin(), objects_.end());
    for (const Cell& cell : cells_) {
      if (std::binary_search(objects_.begin(), objects_.end(), cell.path_hash)) return false;
    }
    return true;
  }

  // The length of the row's text, as json_text_size gives it for the row
  // object.
  std::size_t row_bytes() const {
    std::size_t bytes = 2 + (cells_.size() - 1);
    for (const Cell& cell : cells_) bytes += json_string_size(key(cell)) + 1 + cell.value_size;
    return bytes;
  }

  // A row with the keys of the row before adds no column.
  bool same_keys_as_last_row() const {
    if (last_keys_.size() != cells_.size()) return false;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (last_keys_[i] != key(cells_[i])) return false;
    }
    return true;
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
  std::vector<std::string> last_keys_;
};

// Values the page keeps whole (the hits' total, a hit's _id, a document's
// array, which its cell holds as text) are built from the events as the
// JSON library builds its tree: a repeated key of an object keeps the last
// value in the first one's place.
class ValueBuilder {
 public:
  // Starts a value in `target`; the events after it go to add until done.
  void begin(Json& target) {
    target_ = &target;
    open_.clear();
  }
  bool done() const { return open_.empty(); }

  void key(std::string& key) { key_ = std::move(key); }
  void value(Json value) { *slot() = std::move(value); }
  void begin_container(Json container) {
    Json* opened = slot();
    *opened = std::move(container);
    open_.push_back(opened);
  }
  void end_container() { open_.pop_back(); }

 private:
  // Where the next value goes: the target itself, the end of the open
  // array, or the open object's member under the last key.
  Json* slot() {
    if (open_.empty()) return target_;
    Json& container = *open_.back();
    if (container.is_array()) {
      container.get_ref<Json::array_t&>().emplace_back();
      return &container.get_ref<Json::array_t&>().back();
    }
    return &container[key_];
  }

  Json* target_ = nullptr;
  std::vector<Json*> open_;
  std::string key_;
};

// The handler of the JSON library's events (Json::sax_parse) that reads
// a search answer: it follows the answer's form, takes the total and each
// hit's _id and flattens each _source into its row as the members come.
// The library checks the text (its grammar, its UTF-8, its numbers) exactly
// as it does for its tree, and types numbers the same way: an integer
// without a sign is unsigned, with one signed, one outside the 64-bit range
// and anything with a fraction or an exponent a double. An event that does
// not fit the form this reader takes answers false, which stops the
// library, and es_page_from_answer reads the body the general way.
template <class Rows>
class AnswerEvents {
 public:
  explicit AnswerEvents(Rows& rows) : rows_(rows) {}

  std::int64_t total() const { return es_hits_total(total_.has_value() ? &*total_ : nullptr); }

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(Json(value)); }
  bool string(Json::string_t& value) { return scalar(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& key) {
    if (skipped_ > 0) return true;
    if (building_) {
      builder_.key(key);
      return true;
    }
    switch (places_.back().place) {
      case Place::Answer: return answer_key(key);
      case Place::Hits: return hits_key(key);
      case Place::Hit: return hit_key(key);
      case Place::Source: return source_key(key);
      case Place::HitList: break;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // The objects and arrays of the answer's form that are open, outermost
  // first; a skipped or built value opens none.
  enum class Place { Answer, Hits, HitList, Hit, Source };
  // What the value after the last key is to be.
  enum class Next { Form, Skip, Total, Id, Member };
  struct Open {
    Place place;
    // For the document's objects: their level and the hash of their path.
    std::size_t field_depth = 0;
    std::uint64_t path_hash = kPathHashStart;
    // The path's length before the member being read, and its hash.
    std::size_t parent_path = 0;
    std::uint64_t member_hash = 0;
  };

  // ---- The events ---------------------------------------------------------

  bool open(bool object) {
    if (++nesting_ > kMaxQuickNesting) return false;
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    if (building_) {
      builder_.begin_container(object ? Json::object() : Json::array());
      return true;
    }
    if (places_.empty()) return object && enter(Place::Answer);
    switch (next_) {
      case Next::Skip: skipped_ = 1; return true;
      case Next::Total: return build(*total_, object);
      case Next::Id: return build(*id_, object);
      case Next::Form: break;
      case Next::Member: return object ? nested_object() : build(leaf_array_, false);
    }
    // The one container that the form expects after the last key, or in
    // the list of hits.
    switch (places_.back().place) {
      case Place::Answer: return object && enter(Place::Hits);
      case Place::Hits: return !object && enter(Place::HitList);
      case Place::HitList: return object && begin_hit();
      case Place::Hit: return object && begin_source();
      case Place::Source: break;
    }
    return false;
  }

  bool close() {
    --nesting_;
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    if (building_) {
      builder_.end_container();
      if (!builder_.done()) return true;
      building_ = false;
      return built();
    }
    Open closed = places_.back();
    places_.pop_back();
    // A key comes next, or in the list of hits the next hit.
    next_ = Next::Form;
    switch (closed.place) {
      case Place::Hit: return rows_.end_row(id_);
      case Place::Source:
        if (closed.field_depth > 1) end_member();
        return true;
      case Place::Hits: return list_seen_;
      case Place::Answer: return hits_seen_;
      case Place::HitList: return true;
    }
    return false;
  }

  bool scalar(Json value) {
    if (skipped_ > 0) return true;
    if (building_) {
      builder_.value(std::move(value));
      return true;
    }
    switch (next_) {
      case Next::Skip: return true;
      case Next::Total: *total_ = std::move(value); return true;
      case Next::Id: *id_ = std::move(value); return true;
      case Next::Member: return leaf(std::move(value));
      case Next::Form: break;
    }
    // A value where the form wants an object or an array, the answer
    // itself included.
    return false;
  }

  bool enter(Place place) {
    places_.push_back({place});
    next_ = Next::Form;
    return true;
  }

  bool build(Json& target, bool object) {
    building_ = true;
    builder_.begin(target);
    builder_.begin_container(object ? Json::object() : Json::array());
    return true;
  }

  // A built value is complete: only a document's array needs more.
  bool built() {
    if (next_ != Next::Member) return true;
    Json text = dump_json(leaf_array_);
    leaf_array_ = Json();
    return leaf(std::move(text));
  }

  // ---- The answer's form --------------------------------------------------

  bool answer_key(const std::string& key) { return key == "hits" ? first_time(hits_seen_) : skip(); }

  bool hits_key(const std::string& key) {
    if (key == "total") return first_value(total_, Next::Total);
    if (key == "hits") return first_time(list_seen_);
    return skip();
  }

  bool begin_hit() {
    rows_.begin_row();
    id_.reset();
    source_seen_ = false;
    return enter(Place::Hit);
  }

  // One hit: its _id and its _source flattened into the row.
  bool hit_key(const std::string& key) {
    if (key == "_id") return first_value(id_, Next::Id);
    if (key == "_source") return first_time(source_seen_);
    return skip();
  }

  // A member of the form that holds an object or an array, or a value the
  // page keeps: a second one of the same key gives up, since the JSON
  // library would keep the last of them.
  bool first_time(bool& seen) {
    if (seen) return false;
    seen = true;
    next_ = Next::Form;
    return true;
  }
  bool first_value(std::optional<Json>& value, Next next) {
    if (value.has_value()) return false;
    value.emplace();
    next_ = next;
    return true;
  }

  bool skip() {
    next_ = Next::Skip;
    return true;
  }

  // ---- The document -------------------------------------------------------

  // The document's members become flat columns. The JSON library keeps the
  // last of repeated keys, and flattening lets the later of two members
  // with the same dotted path win ("a.b" beside "a": {"b": ...}); this
  // reader gives up on both. A repeated leaf or such a pair of leaves
  // meets a column already in the row; a repeated key of an object is
  // caught by the keys of the objects that each level holds.
  bool begin_source() {
    path_.clear();
    document_columns_ = 0;
    document_name_bytes_ = 0;
    return begin_level(1, kPathHashStart);
  }

  bool begin_level(std::size_t field_depth, std::uint64_t path_hash) {
    if (field_depth > kEsMaxFieldDepth) return false;
    object_keys_[field_depth].clear();
    Open level{Place::Source, field_depth, path_hash};
    places_.push_back(level);
    return true;
  }

  bool source_key(const std::string& key) {
    Open& level = places_.back();
    if (is_object_key(level.field_depth, key)) return false;
    level.parent_path = path_.size();
    level.member_hash = path_hash_with(level.path_hash, path_.empty(), key);
    if (!path_.empty()) path_ += '.';
    path_ += key;
    member_key_ = key;
    next_ = Next::Member;
    return true;
  }

  // The member's value is read: the path is its parent's again, and the
  // next key comes in the parent's object.
  void end_member() {
    path_.resize(places_.back().parent_path);
    next_ = Next::Member;
  }

  bool is_object_key(std::size_t field_depth, const std::string& key) const {
    const std::vector<std::string>& keys = object_keys_[field_depth];
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  bool nested_object() {
    const Open& level = places_.back();
    std::vector<std::string>& keys = object_keys_[level.field_depth];
    if (keys.size() == kMaxQuickObjectMembers || !rows_.object_at(path_, level.member_hash)) return false;
    keys.push_back(member_key_);
    return begin_level(level.field_depth + 1, level.member_hash);
  }

  bool leaf(Json value) {
    if (++document_columns_ > kEsMaxColumns) return false;
    document_name_bytes_ += path_.size();
    if (document_name_bytes_ > kEsMaxColumnNameBytes) return false;
    if (!rows_.leaf(path_, places_.back().member_hash, std::move(value))) return false;
    end_member();
    return true;
  }

  Rows& rows_;
  std::vector<Open> places_;
  Next next_ = Next::Form;
  // How deep the answer nests where the events are; within a skipped value
  // how many of its containers are open.
  std::size_t nesting_ = 0;
  std::size_t skipped_ = 0;
  bool building_ = false;
  ValueBuilder builder_;
  bool hits_seen_ = false;
  bool list_seen_ = false;
  std::optional<Json> total_;
  // The hit being read.
  std::optional<Json> id_;
  bool source_seen_ = false;
  // The document being read: its current path, the key of the member
  // being read, a leaf's array while it is built, and what its columns take.
  std::string path_;
  std::string member_key_;
  Json leaf_array_;
  // Per level of the document, the keys of the objects among the members
  // of the object open there.
  std::vector<std::vector<std::string>> object_keys_ = std::vector<std::vector<std::string>>(kEsMaxFieldDepth + 1);
  std::size_t document_columns_ = 0;
  std::size_t document_name_bytes_ = 0;
};

// Reads the body through the handler; false when it is not of the form
// the handler takes (or not JSON at all).
template <class Rows>
bool read_answer(std::string_view body, AnswerEvents<Rows>& events) {
  return Json::sax_parse(body.data(), body.data() + body.size(), &events);
}

}  // namespace

std::optional<EsSearchPage> es_read_plain_search_answer(std::string_view body, std::size_t max_row_bytes) {
  RowsAsTree rows(max_row_bytes);
  AnswerEvents events(rows);
  if (!read_answer(body, events)) return std::nullopt;
  return rows.take(events.total());
}

std::optional<EsWrittenRows> es_write_plain_search_answer(std::string_view body, std::size_t max_row_bytes,
                                                          JsonWriter& rows, EsIntegers integers) {
  EsWrittenRows written;
  RowsAsText text(max_row_bytes, integers, rows, written.columns);
  AnswerEvents events(text);
  if (!read_answer(body, events)) return std::nullopt;
  written.rows = text.finish();
  written.total = events.total();
  return written;
}

}  // namespace qb

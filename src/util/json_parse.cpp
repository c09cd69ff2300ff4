// Strict JSON reader built on nlohmann's SAX interface: it builds the ordered
// value itself so that it can see every key of an object, refuse or replace a
// repeated key, bound the nesting depth and word failures like the rest of the
// program's readers.
#include <cmath>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace pelko::json {
namespace {

// push refuses a new container when frames would reach this count, so the 128th nested container
// fails.
constexpr size_t kMaxDepth = 128;

// A char iterator that publishes how far the lexer has read, so that failures
// found inside SAX callbacks (repeated keys, depth) can name a position.
struct TrackingIter {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Only the begin iterator carries the shared cursor; the end iterator has none.
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  TrackingIter& operator++() {
    ++p;
    if (cursor) *cursor = p;
    return *this;
  }
  TrackingIter operator++(int) {
    TrackingIter t = *this;
    ++*this;
    return t;
  }
  // Equality compares positions only, so begin and end meet whatever their cursors are.
  bool operator==(const TrackingIter& o) const { return p == o.p; }
  bool operator!=(const TrackingIter& o) const { return p != o.p; }
};

// Turns a byte offset into a 1-based line and a column from that line's start. A bad byte at
// offset 4 of line one gives column 5. At end of input the column is the offset itself, so "{"
// then EOF gives column 1.
void locate(std::string_view text, size_t pos, bool at_eof, ParseError& err) {
  if (pos > text.size()) pos = text.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  err.line = line;
  err.column = pos - line_start + (at_eof ? 0 : 1);
}

// Rewrites nlohmann's exception text into this program's wording by substring search. The first
// match wins, so order matters when one text contains several phrases. Anything unmatched becomes
// "expected value".
std::string map_message(const std::string& what) {
  auto has = [&](const char* s) { return what.find(s) != std::string::npos; };
  if (has("; expected end of input")) return "trailing characters";
  if (has("number overflow")) return "number out of range";
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("surrogate")) return "lone leading surrogate in hex escape";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input")) return "EOF while parsing a value";
  if (has("escape")) return "invalid escape";
  if (has("invalid number")) return "invalid number";
  if (has("invalid literal")) return "expected ident";
  if (has("object key")) return "key must be a string";
  if (has("object separator")) return "expected `:`";
  if (has("expected '}'")) return "expected `,` or `}`";
  if (has("expected ']'")) return "expected `,` or `]`";
  return "expected value";
}

class DomBuilder {
 public:
  using object_t = Value::object_t;
  using base_vector = std::vector<std::pair<const std::string, Value>>;

  DomBuilder(std::string_view text, DuplicateKeys dup, const char** cursor, Value& root, ParseError& err)
      : text_(text), dup_(dup), cursor_(cursor), root_(root), err_(err) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t v) {
    // The lexer gives only negative integers this way; "-0" is kept as -0.0.
    if (v == 0) return put(Value(-0.0));
    return put(Value(v));
  }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) {
    // A non-finite value is refused as out of range instead of being stored.
    if (!std::isfinite(v)) return fail("number out of range");
    return put(Value(v));
  }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t&) { return fail("expected value"); }

  // The object is placed in its parent, or as the root, before its frame opens. That way last_
  // already points at it when push records it as the container.
  bool start_object(std::size_t) {
    if (!put(Value(Value::value_t::object))) return false;
    return push();
  }
  // Only the key is noted here; the value that follows is stored by put. A repeated key either
  // fails at once or, under KeepLast, makes put overwrite the earlier member in its first
  // position. So {"a":1,"b":2,"a":3} keeps the order a, b with a = 3.
  bool key(std::string& k) {
    Frame& f = frames_.back();
    auto it = f.keys.find(k);
    if (it != f.keys.end()) {
      if (dup_ == DuplicateKeys::Reject) return fail(fill("duplicate field `{}`", k));
      f.pending_index = it->second;
    } else {
      f.pending_index = SIZE_MAX;
      f.pending_key = k;
    }
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!put(Value(Value::value_t::array))) return false;
    return push();
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  // Called for lexical and syntax failures. The byte before position is taken as the offending
  // one, and an unexpected end of input points just past the last byte.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    err_.message = map_message(what);
    bool eof = what.find("unexpected end of input") != std::string::npos;
    size_t pos = position > 0 ? position - 1 : 0;
    if (eof) pos = text_.size();
    locate(text_, pos, eof, err_);
    return false;
  }

  bool failed_in_callback() const { return own_failure_; }

 private:
  struct Frame {
    Value* container;
    // Maps each key seen in this object to its index in the ordered member vector, so repeats are
    // found without a linear search.
    std::unordered_map<std::string, size_t> keys;  // objects only
    std::string pending_key;
    // SIZE_MAX means the next value is a new member named pending_key. Any other value is the
    // index of the member to overwrite.
    size_t pending_index = SIZE_MAX;
  };

  bool push() {
    if (frames_.size() + 1 >= kMaxDepth) return fail("recursion limit exceeded");
    // last_ is the container that put has just stored. A frame's container lives inside its
    // parent, and the parent gets no new element until this frame is popped, so the pointer stays
    // valid.
    frames_.push_back(Frame{last_, {}, {}, SIZE_MAX});
    return true;
  }

  // Stores a value where the parse stands: as the root when no container is open, at the end of an
  // open array, or under the pending key of an open object. last_ then points at it.
  bool put(Value&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
      return true;
    }
    Frame& f = frames_.back();
    if (f.container->is_array()) {
      auto& arr = f.container->get_ref<Value::array_t&>();
      arr.push_back(std::move(v));
      last_ = &arr.back();
      return true;
    }
    // Reaches the ordered object's underlying vector of pairs, so a repeated key can be replaced
    // by index without moving it.
    auto& vec = static_cast<base_vector&>(f.container->get_ref<object_t&>());
    if (f.pending_index != SIZE_MAX) {
      vec[f.pending_index].second = std::move(v);
      last_ = &vec[f.pending_index].second;
      f.pending_index = SIZE_MAX;
      return true;
    }
    f.keys.emplace(f.pending_key, vec.size());
    vec.emplace_back(std::move(f.pending_key), std::move(v));
    last_ = &vec.back().second;
    return true;
  }

  // Records a failure found inside a callback at the last byte the lexer has read. It returns
  // false so sax_parse stops.
  bool fail(std::string msg) {
    own_failure_ = true;
    err_.message = std::move(msg);
    size_t pos = static_cast<size_t>(*cursor_ - text_.data());
    locate(text_, pos > 0 ? pos - 1 : 0, false, err_);
    return false;
  }

  std::string_view text_;
  DuplicateKeys dup_;
  const char** cursor_;
  Value& root_;
  ParseError& err_;
  Value* last_ = nullptr;
  std::vector<Frame> frames_;
  bool own_failure_ = false;
};

}  // namespace

std::string ParseError::text() const { return fill("{} at line {} column {}", message, line, column); }

bool parse_into(std::string_view text, DuplicateKeys dup, Value& out, ParseError& err) {
  // Both outputs are reset first, so after a failure out is null and err describes only this
  // parse.
  out = Value();
  err = ParseError{};
  // nlohmann skips a UTF-8 byte-order mark; for us it is not white space.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    err.message = "expected value";
    err.line = 1;
    err.column = 1;
    return false;
  }
  const char* cursor = text.data();
  // Only first carries the cursor, so every byte the lexer steps over updates it for fail().
  TrackingIter first{text.data(), &cursor};
  TrackingIter last{text.data() + text.size(), nullptr};
  Value root;
  DomBuilder builder(text, dup, &cursor, root, err);
  bool ok = false;
  try {
    // The strict flag requires only white space after the value. The last flag leaves comments
    // unaccepted.
    ok = Value::sax_parse(first, last, &builder, Value::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    ok = false;
    if (err.message.empty()) {
      err.message = "expected value";
      err.line = 1;
      err.column = 1;
    }
  }
  if (!ok) {
    if (err.message.empty()) {
      err.message = "expected value";
      locate(text, 0, false, err);
    }
    return false;
  }
  out = std::move(root);
  return true;
}

Result<Value> parse(std::string_view text, DuplicateKeys dup) {
  Value v;
  ParseError err;
  if (!parse_into(text, dup, v, err)) return Err(err.text());
  return v;
}

}  // namespace pelko::json

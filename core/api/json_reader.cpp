#include "core/api/json_reader.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace owlore {

namespace {

using Json = nlohmann::ordered_json;

// Objects with more members than this get a key index; below it a scan of
// the members is cheaper than building one.
constexpr std::size_t kIndexFrom = 16;

// A SAX handler that builds the value itself. The library's own builder
// looks every key up by a scan of the members so far, which makes an object
// of n keys cost n² comparisons.
class Builder {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& frame = stack_.back();
    // The members as the vector they are; the map's own operator[] looks keys up.
    Json::object_t::Container& members = *frame.value->get_ptr<Json::object_t*>();
    std::size_t at = members.size();
    if (frame.index) {
      const auto [it, inserted] = frame.index->try_emplace(k, members.size());
      at = it->second;
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == k) {
          at = i;
          break;
        }
      }
    }
    if (at == members.size()) {
      members.emplace_back(std::move(k), Json());
      if (!frame.index && members.size() > kIndexFrom) {
        frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < members.size(); ++i) frame.index->emplace(members[i].first, i);
      }
    }
    slot_ = &members[at].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Json> result() { return done_ ? std::optional<Json>(std::move(root_)) : std::nullopt; }

 private:
  struct Frame {
    Json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // Where the next value goes: the slot of the last key in an object, a new
  // element of an array, or the root. A container's element vector only grows
  // while it is the innermost open container, so the pointers on the stack
  // stay valid.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      auto& elements = *parent.get_ptr<Json::array_t*>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(Json value) {
    place(std::move(value));
    if (stack_.empty()) done_ = true;
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= max_depth_) return false;
    stack_.push_back({place(std::move(container)), nullptr});
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  Json* slot_ = nullptr;
  std::vector<Frame> stack_;
  bool done_ = false;
};

}  // namespace

std::optional<nlohmann::ordered_json> read_json(std::string_view text, std::size_t max_depth) {
  Builder builder(max_depth);
  try {
    // strict: anything after the value makes the text unusable.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return builder.result();
}

}  // namespace owlore

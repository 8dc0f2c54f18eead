#include "shell/json.h"

#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shell/text.h"

namespace shell {

namespace {

// Hands each reading event on to `events`, and ends the reading at an array or object nested
// deeper than kMaxJsonDepth and at a key its object already has.
template <class J>
class StrictEvents final : public nlohmann::json_sax<J> {
  using Base = nlohmann::json_sax<J>;

 public:
  explicit StrictEvents(Base& events) : events_(events) {}

  bool null() override { return events_.null(); }
  bool boolean(bool value) override { return events_.boolean(value); }
  bool number_integer(typename Base::number_integer_t value) override {
    return events_.number_integer(value);
  }
  bool number_unsigned(typename Base::number_unsigned_t value) override {
    return events_.number_unsigned(value);
  }
  bool number_float(typename Base::number_float_t value, const typename Base::string_t& text) override {
    return events_.number_float(value, text);
  }
  bool string(typename Base::string_t& value) override { return events_.string(value); }
  bool binary(typename Base::binary_t&) override { return false; }
  bool start_object(std::size_t size) override {
    if (!deeper()) return false;
    keys_.emplace_back();
    return events_.start_object(size);
  }
  bool key(typename Base::string_t& name) override {
    if (!keys_.back().insert(name).second) return false;
    return events_.key(name);
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return events_.end_object();
  }
  bool start_array(std::size_t size) override { return deeper() && events_.start_array(size); }
  bool end_array() override {
    --depth_;
    return events_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool deeper() { return ++depth_ <= kMaxJsonDepth; }

  Base& events_;
  size_t depth_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;  // the keys read so far, per open object
};

// Builds the value from the reading events without recursing.
template <class J>
class Builder final : public nlohmann::json_sax<J> {
  using Base = nlohmann::json_sax<J>;

 public:
  J result;

  bool null() override { return add(J(nullptr)); }
  bool boolean(bool value) override { return add(J(value)); }
  bool number_integer(typename Base::number_integer_t value) override { return add(J(value)); }
  bool number_unsigned(typename Base::number_unsigned_t value) override { return add(J(value)); }
  bool number_float(typename Base::number_float_t value, const typename Base::string_t&) override {
    return add(J(value));
  }
  bool string(typename Base::string_t& value) override { return add(J(std::move(value))); }
  bool binary(typename Base::binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    open_.push_back(place(J::object()));
    return true;
  }
  bool key(typename Base::string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(place(J::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool add(J value) {
    place(std::move(value));
    return true;
  }
  // Puts `value` where the reading stands and answers where it now is. Only the innermost open
  // array or object grows, so the places of those around it stay where they are.
  J* place(J value) {
    if (open_.empty()) {
      result = std::move(value);
      return &result;
    }
    J& at = *open_.back();
    if (!at.is_object()) {
      at.push_back(std::move(value));
      return &at.back();
    }
    // The strict reading has refused a repeated key already, so a member is added without
    // looking for one of its name (which an ordered object does member by member).
    auto& members = at.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, Json>) {
      auto& in_order = static_cast<typename J::object_t::Container&>(members);
      in_order.emplace_back(std::move(key_), std::move(value));
      return &in_order.back().second;
    } else {
      return &members.emplace_hint(members.end(), std::move(key_), std::move(value))->second;
    }
  }

  std::vector<J*> open_;  // the arrays and objects being read, the outermost first
  std::string key_;       // the key of the next member
};

}  // namespace

template <class J>
bool sax_parse_strict(std::string_view text, nlohmann::json_sax<J>& events) {
  if (text.find('\0') != std::string_view::npos) return false;
  StrictEvents<J> strict(events);
  return J::sax_parse(text.begin(), text.end(), &strict);
}

template <class J>
std::optional<J> parse_strict(std::string_view text) {
  Builder<J> builder;
  if (!sax_parse_strict<J>(text, builder)) return std::nullopt;
  return std::move(builder.result);
}

template std::optional<Json> parse_strict<Json>(std::string_view);
template std::optional<nlohmann::json> parse_strict<nlohmann::json>(std::string_view);
template bool sax_parse_strict<Json>(std::string_view, nlohmann::json_sax<Json>&);
template bool sax_parse_strict<nlohmann::json>(std::string_view, nlohmann::json_sax<nlohmann::json>&);

}  // namespace shell

// Typed records: the structs a collection keeps instead of JSON documents, and their one mapping
// to and from the stored JSON.
//
// A record type is a struct deriving from Record<Self> whose stored members are described with
// BOOST_DESCRIBE_STRUCT; each described member is one JSON member of the same name (less a
// trailing '_', for a name C++ keeps for itself: `operator_` is stored as "operator"). The member
// types and what they mean in the stored text:
//   std::string, bool, Number      a string, true/false, a number (kept as the kind it was)
//   boost::json::value             anything, kept as it is (for members no rule reads by type)
//   Nullable<T>                    always written: null or a T
//   std::optional<T>               written only when set
//   std::vector<T>                 an array of T
//   a described struct             an object, itself with these rules (and its own MemberLayout)
//
// Reading keeps what this code does not know: members without a described counterpart, and the
// value of an optional member whose kind does not fit (the member then reads as absent), are kept
// and written back where they stood. Members are written in the order they stood when the record
// was read; members set since then follow, in declaration order. A record read and written again
// without a change therefore gives exactly the text it was read from. A member that is required
// (not optional) and does not fit takes its type's empty value: the restore normalisers complete
// such records before they are read here. A required member the stored record lacks reads as its
// empty value and stays unwritten until it holds another. An optional member whose stored value
// did not fit keeps that value while it is unset.
//
// A record stored as a JSON array of items instead derives from List<Self, Item> (below).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

namespace tovek::store::records {

// A JSON number as stored: a signed or unsigned integer or a double, written back as it came.
class Number {
 public:
  enum class Kind : std::uint8_t { Int, Uint, Double };
  Number() = default;
  Number(std::int64_t v) : i_(v), kind_(Kind::Int) {}  // NOLINT: numbers assign naturally
  Number(int v) : Number(static_cast<std::int64_t>(v)) {}  // NOLINT
  Number(double v) : d_(v), kind_(Kind::Double) {}     // NOLINT

  Kind kind() const { return kind_; }
  // The value as an integer (a double truncated toward zero) and as a double.
  std::int64_t toInt() const;
  double toDouble() const;
  boost::json::value toJson() const;
  static std::optional<Number> of(const boost::json::value& v);

  friend bool operator==(const Number& a, const Number& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::Int:
        return a.i_ == b.i_;
      case Kind::Uint:
        return a.u_ == b.u_;
      case Kind::Double:
        return a.d_ == b.d_ || (a.d_ != a.d_ && b.d_ != b.d_);
    }
    return false;
  }

 private:
  // The value of `kind_`: sixteen bytes in all, as records hold many numbers.
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double d_;
  };
  Kind kind_ = Kind::Int;
};

// A member that is always written, as null when empty.
template <class T>
struct Nullable {
  std::optional<T> value;
  Nullable() = default;
  Nullable(std::nullopt_t) {}                  // NOLINT
  Nullable(T v) : value(std::move(v)) {}       // NOLINT
  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  T& operator*() { return *value; }
  const T* operator->() const { return &*value; }
  friend bool operator==(const Nullable& a, const Nullable& b) { return a.value == b.value; }
};

// Where a record's members stood when it was read, and the members it does not know.
class MemberLayout {
 public:
  // An entry of `order`: below kUnknown the index of a described member, else kUnknown plus the
  // index of a kept member in `unknown`.
  static constexpr std::uint16_t kUnknown = 0x8000;
  std::vector<std::uint16_t> order;
  boost::json::object unknown;
  // Required members (bit = index) the stored record did not have. Such a member is written only
  // once it holds something other than its empty value, so that a record read and written back
  // unchanged stays as it was.
  std::uint64_t missing = 0;

  bool empty() const { return order.empty(); }
  friend bool operator==(const MemberLayout& a, const MemberLayout& b) {
    return a.order == b.order && a.unknown == b.unknown && a.missing == b.missing;
  }
};

// Appends `text` as a JSON string, escaped as Boost.JSON writes it.
void appendJsonString(std::string& out, std::string_view text);
// Appends a number as Boost.JSON writes it.
void appendJsonNumber(std::string& out, const Number& n);
void appendJsonInt(std::string& out, std::int64_t n);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool kDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

// --- reading -----------------------------------------------------------------------------------

template <class T>
bool read(const boost::json::value& v, T& out);

template <class T>
bool readObject(const boost::json::value& v, T& out);

template <class T>
bool read(const boost::json::value& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out.assign(v.get_string().data(), v.get_string().size());
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return false;
    out = v.get_bool();
    return true;
  } else if constexpr (std::is_same_v<T, Number>) {
    auto n = Number::of(v);
    if (!n) return false;
    out = *n;
    return true;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    out = v;
    return true;
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (!read(v, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (kDescribed<T>) {
    return readObject(v, out);
  } else {
    // Nullable<U> and std::vector<U>
    if constexpr (requires { out.value; }) {
      if (v.is_null()) {
        out.value.reset();
        return true;
      }
      typename decltype(out.value)::value_type inner{};
      if (!read(v, inner)) return false;
      out.value = std::move(inner);
      return true;
    } else {
      if (!v.is_array()) return false;
      out.clear();
      out.reserve(v.get_array().size());
      for (const auto& item : v.get_array()) {
        typename T::value_type inner{};
        if (!read(item, inner)) return false;
        out.push_back(std::move(inner));
      }
      return true;
    }
  }
}

// The JSON name of a described member: its own, less a trailing '_'.
constexpr std::string_view storedName(std::string_view name) {
  if (name.size() > 1 && name.back() == '_') name.remove_suffix(1);
  return name;
}

// The index of the described member stored as `name`, or -1.
template <class T>
int memberIndex(std::string_view name) {
  int found = -1;
  int i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    if (found < 0 && name == storedName(d.name)) found = i;
    ++i;
  });
  return found;
}

template <class T>
bool readObject(const boost::json::value& v, T& out) {
  if (!v.is_object()) return false;
  constexpr std::size_t n = boost::mp11::mp_size<Members<T>>::value;
  out = T{};
  MemberLayout& layout = out.layout;
  static_assert(n <= 64, "a record type has at most 64 members");
  std::uint64_t seen = 0;
  for (const auto& kv : v.get_object()) {
    const int index = memberIndex<T>(kv.key());
    bool kept = false;
    if (index >= 0) {
      boost::mp11::mp_with_index<n>(static_cast<std::size_t>(index), [&](auto I) {
        using D = boost::mp11::mp_at_c<Members<T>, I>;
        auto& field = out.*D::pointer;
        using F = std::remove_reference_t<decltype(field)>;
        if (read(kv.value(), field)) {
          kept = true;
        } else if constexpr (!IsOptional<F>::value) {
          field = F{};  // required and unfit: its empty value (see the header comment)
          kept = true;
        }
      });
    }
    if (kept) {
      seen |= std::uint64_t{1} << index;
      layout.order.push_back(static_cast<std::uint16_t>(index));
    } else {
      layout.order.push_back(
          static_cast<std::uint16_t>(MemberLayout::kUnknown + layout.unknown.size()));
      layout.unknown.emplace(kv.key(), kv.value());
      if (index >= 0) seen |= std::uint64_t{1} << index;  // an optional member that did not fit
    }
  }
  std::uint64_t required = 0;
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    using F = std::remove_cvref_t<decltype(out.*d.pointer)>;
    if constexpr (!IsOptional<F>::value) required |= std::uint64_t{1} << i;
    ++i;
  });
  layout.missing = required & ~seen;
  // Members in declaration order and none unknown (the usual case): nothing to remember, the
  // record writes itself in that order.
  // Only when the stored members are the first ones declared: a member set later that is
  // declared before one stored must still follow the stored ones.
  bool canonical = layout.unknown.empty();
  for (std::size_t k = 0; canonical && k < layout.order.size(); ++k) {
    canonical = layout.order[k] == k;
  }
  if (canonical) std::vector<std::uint16_t>().swap(layout.order);
  return true;
}

// --- writing -----------------------------------------------------------------------------------

template <class T>
void write(std::string& out, const T& v);

template <class T>
bool present(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return v.has_value();
  } else {
    return true;
  }
}

template <class T>
void writeObject(std::string& out, const T& v);

template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, Number>) {
    return v == Number();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v.is_null();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (kDescribed<T>) {
    bool empty = true;
    boost::mp11::mp_for_each<Members<T>>([&](auto d) { empty = empty && isEmptyValue(v.*d.pointer); });
    return empty;
  } else if constexpr (requires { v.value; }) {
    return !v.value.has_value();
  } else {
    return v.empty();
  }
}

template <class T>
void write(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    appendJsonString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Number>) {
    appendJsonNumber(out, v);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    out += boost::json::serialize(v);
  } else if constexpr (IsOptional<T>::value) {
    write(out, *v);
  } else if constexpr (kDescribed<T>) {
    writeObject(out, v);
  } else if constexpr (requires { v.value; }) {
    if (v.value) {
      write(out, *v.value);
    } else {
      out += "null";
    }
  } else {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      write(out, item);
    }
    out += ']';
  }
}

// Calls `known(name, field)` for each member the record writes and `unknown(key, value)` for each
// kept member it does not know, in the order they are written (see the header comment).
// Flags of members handled, in a word while there are at most 64 (a record's known members
// always are), else in a list.
class MemberFlags {
 public:
  explicit MemberFlags(std::size_t n) {
    if (n > 64) many_.assign(n, false);
  }
  bool operator[](std::size_t i) const { return many_.empty() ? ((few_ >> i) & 1u) != 0 : many_[i]; }
  void set(std::size_t i) {
    if (many_.empty()) {
      few_ |= std::uint64_t{1} << i;
    } else {
      many_[i] = true;
    }
  }

 private:
  std::uint64_t few_ = 0;
  std::vector<bool> many_;
};

template <class T, class Known, class Unknown>
void visitMembers(const T& v, Known&& known, Unknown&& unknown) {
  constexpr std::size_t n = boost::mp11::mp_size<Members<T>>::value;
  static_assert(n < MemberLayout::kUnknown && n <= 64);
  const MemberLayout& layout = v.layout;
  MemberFlags done(n);
  MemberFlags unknownDone(layout.unknown.size());
  auto writeKnown = [&](std::size_t index) {
    boost::mp11::mp_with_index<n>(index, [&](auto I) {
      using D = boost::mp11::mp_at_c<Members<T>, I>;
      const auto& field = v.*D::pointer;
      if (!present(field)) return;
      if (((layout.missing >> index) & 1u) && isEmptyValue(field)) return;
      known(storedName(D::name), field);
    });
  };
  for (std::uint16_t slot : layout.order) {
    if (slot >= MemberLayout::kUnknown) {
      const std::size_t u = slot - MemberLayout::kUnknown;
      if (u >= layout.unknown.size() || unknownDone[u]) continue;
      const auto& kv = *(layout.unknown.begin() + static_cast<std::ptrdiff_t>(u));
      // A member set since it was kept as unknown is written as the known member it now is.
      const int index = memberIndex<T>(kv.key());
      if (index >= 0 && done[static_cast<std::size_t>(index)]) continue;
      bool knownNow = false;
      if (index >= 0) {
        boost::mp11::mp_with_index<n>(static_cast<std::size_t>(index), [&](auto I) {
          using D = boost::mp11::mp_at_c<Members<T>, I>;
          knownNow = present(v.*D::pointer);
        });
      }
      unknownDone.set(u);
      if (knownNow) {
        done.set(static_cast<std::size_t>(index));
        writeKnown(static_cast<std::size_t>(index));
        continue;
      }
      unknown(std::string_view(kv.key()), kv.value());
    } else if (slot < n && !done[slot]) {
      done.set(slot);
      writeKnown(slot);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!done[i]) writeKnown(i);
  }
  for (std::size_t u = 0; u < layout.unknown.size(); ++u) {
    if (unknownDone[u]) continue;
    const auto& kv = *(layout.unknown.begin() + static_cast<std::ptrdiff_t>(u));
    unknown(std::string_view(kv.key()), kv.value());
  }
}

template <class T>
void writeObject(std::string& out, const T& v) {
  bool first = true;
  auto member = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ':';
  };
  out += '{';
  visitMembers(
      v,
      [&](std::string_view name, const auto& field) {
        member(name);
        write(out, field);
      },
      [&](std::string_view key, const boost::json::value& value) {
        member(key);
        out += boost::json::serialize(value);
      });
  out += '}';
}

// --- as a JSON document ------------------------------------------------------------------------
// The value the record's text parses to, made without writing the text.

template <class T>
boost::json::value toValue(const T& v);

template <class T>
boost::json::object toObject(const T& v) {
  boost::json::object out;
  out.reserve(v.layout.unknown.size() + boost::mp11::mp_size<Members<T>>::value);
  visitMembers(
      v, [&](std::string_view name, const auto& field) { out.emplace(name, toValue(field)); },
      [&](std::string_view key, const boost::json::value& value) { out.emplace(key, value); });
  return out;
}

template <class T>
boost::json::value toValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return boost::json::value(v);
  } else if constexpr (std::is_same_v<T, Number>) {
    return v.toJson();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v;
  } else if constexpr (IsOptional<T>::value) {
    return toValue(*v);
  } else if constexpr (kDescribed<T>) {
    return toObject(v);
  } else if constexpr (requires { v.value; }) {
    return v.value ? toValue(*v.value) : boost::json::value(nullptr);
  } else {
    boost::json::array out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(toValue(item));
    return out;
  }
}

// --- items of a list ---------------------------------------------------------------------------

// Whether `read`, just read from `v`, writes `v` back exactly: no required member, at any depth,
// stood in `v` as a value of another kind (and so took its type's empty value). Goes through the
// stored members along the layout the read left, without looking their names up again.
template <class T>
bool keptExactly(const boost::json::value& v, const T& read) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.is_bool();
  } else if constexpr (std::is_same_v<T, Number>) {
    return v.is_number();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return true;
  } else if constexpr (IsOptional<T>::value) {
    // Set: it read. Unset: absent, or it did not fit and is kept as an unknown member.
    return !read.has_value() || keptExactly(v, *read);
  } else if constexpr (kDescribed<T>) {
    if (!v.is_object()) return false;
    constexpr std::size_t n = boost::mp11::mp_size<Members<T>>::value;
    const MemberLayout& layout = read.layout;
    std::size_t k = 0;
    for (const auto& kv : v.get_object()) {
      // An empty order: the members stood in declaration order, none unknown.
      const std::size_t slot = layout.order.empty() ? k : layout.order[k];
      ++k;
      if (slot >= MemberLayout::kUnknown) continue;  // kept as it is
      bool exact = true;
      boost::mp11::mp_with_index<n>(slot, [&](auto I) {
        using D = boost::mp11::mp_at_c<Members<T>, I>;
        exact = keptExactly(kv.value(), read.*D::pointer);
      });
      if (!exact) return false;
    }
    return true;
  } else if constexpr (requires { read.value; }) {
    if (v.is_null()) return !read.value.has_value();
    return read.value.has_value() && keptExactly(v, *read.value);
  } else {
    if (!v.is_array() || v.get_array().size() != read.size()) return false;
    std::size_t i = 0;
    for (const auto& item : v.get_array()) {
      if (!keptExactly(item, read[i++])) return false;
    }
    return true;
  }
}

}  // namespace detail

// A part of a record that is an object of its own (an entry of a list, say): it keeps its layout
// like a record does.
struct RecordPart {
  MemberLayout layout;
};

// The base every record type of a typed collection derives from (see collection.h).
class TypedRecord {
 public:
  virtual ~TypedRecord() = default;
  // Appends the record's JSON text.
  virtual void write(std::string& out) const = 0;
  virtual std::unique_ptr<TypedRecord> clone() const = 0;
  // The record as a JSON document: what its text parses to (for the passes that read every record
  // generically, and for answers that show a record as stored).
  virtual boost::json::value toJson() const = 0;
  std::string text() const {
    std::string out;
    write(out);
    return out;
  }
};

template <class Self>
class Record : public TypedRecord {
 public:
  MemberLayout layout;

  void write(std::string& out) const final {
    detail::writeObject(out, static_cast<const Self&>(*this));
  }
  boost::json::value toJson() const final {
    return detail::toObject(static_cast<const Self&>(*this));
  }
  std::unique_ptr<TypedRecord> clone() const final {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
  // The record stored as `v`; none when `v` is no object.
  static std::optional<Self> decode(const boost::json::value& v) {
    Self out;
    if (!detail::readObject(v, out)) return std::nullopt;
    return out;
  }
};

// --- lists ---------------------------------------------------------------------------------------
// A record stored as a JSON array rather than an object: each item a T (a described struct
// deriving from RecordPart, a std::string or a Number, read and written by the rules above). An
// item that does not read as a T exactly (another kind of value; an object holding a member of
// the wrong kind, which would read as its empty value) is kept as the value it was, in its place,
// and written back as it was. A list read and written again without a change therefore gives
// exactly the text it was read from; items changed or added since are written as any T is.

// One item of a list: a T, or a stored value that is none.
template <class T>
class ListItem {
 public:
  ListItem() = default;  // a T of empty values
  ListItem(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: items assign naturally
  // An item kept as the value it was stored as.
  static ListItem kept(boost::json::value stored) {
    ListItem out;
    out.v_.template emplace<1>(std::move(stored));
    return out;
  }

  // The T; null for a kept value.
  T* get() { return std::get_if<0>(&v_); }
  const T* get() const { return std::get_if<0>(&v_); }
  // The kept value; null for a T.
  const boost::json::value* kept() const { return std::get_if<1>(&v_); }

 private:
  std::variant<T, boost::json::value> v_;
};

namespace detail {

// The Ts of a vector of list items, in order, skipping kept values.
template <class Item, class T>
class ListEntries {
 public:
  class iterator {
   public:
    using value_type = std::remove_const_t<T>;
    using reference = T&;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Item* at, Item* end) : at_(at), end_(end) { skip(); }
    T& operator*() const { return *at_->get(); }
    T* operator->() const { return at_->get(); }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    void skip() {
      while (at_ != end_ && !at_->get()) ++at_;
    }
    Item* at_ = nullptr;
    Item* end_ = nullptr;
  };
  ListEntries(Item* begin, Item* end) : begin_(begin), end_(end) {}
  iterator begin() const { return iterator(begin_, end_); }
  iterator end() const { return iterator(end_, end_); }

 private:
  Item* begin_;
  Item* end_;
};

}  // namespace detail

template <class Self, class T>
class List : public TypedRecord {
 public:
  using Item = ListItem<T>;
  std::vector<Item> items;

  // The Ts of the list in order, without kept values.
  detail::ListEntries<Item, T> entries() { return {items.data(), items.data() + items.size()}; }
  detail::ListEntries<const Item, const T> entries() const {
    return {items.data(), items.data() + items.size()};
  }
  // The first T for which `pred` holds, or null.
  template <class Pred>
  T* findIf(Pred&& pred) {
    for (T& e : entries()) {
      if (pred(static_cast<const T&>(e))) return &e;
    }
    return nullptr;
  }
  template <class Pred>
  const T* findIf(Pred&& pred) const {
    for (const T& e : entries()) {
      if (pred(e)) return &e;
    }
    return nullptr;
  }
  T& append(T value) { return *items.emplace_back(std::move(value)).get(); }

  void write(std::string& out) const final {
    out += '[';
    bool first = true;
    for (const Item& item : items) {
      if (!first) out += ',';
      first = false;
      if (const T* t = item.get()) {
        detail::write(out, *t);
      } else {
        out += boost::json::serialize(*item.kept());
      }
    }
    out += ']';
  }
  boost::json::value toJson() const final {
    boost::json::array out;
    out.reserve(items.size());
    for (const Item& item : items) {
      if (const T* t = item.get()) {
        out.push_back(detail::toValue(*t));
      } else {
        out.push_back(*item.kept());
      }
    }
    return out;
  }
  std::unique_ptr<TypedRecord> clone() const final {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
  // The list stored as `v`; none when `v` is no array.
  static std::optional<Self> decode(const boost::json::value& v) {
    const boost::json::array* stored = v.if_array();
    if (!stored) return std::nullopt;
    Self out;
    out.items.reserve(stored->size());
    for (const boost::json::value& item : *stored) {
      T& read = *out.items.emplace_back().get();
      if (!detail::read(item, read) || !detail::keptExactly(item, read)) {
        out.items.back() = Item::kept(item);
      }
    }
    return out;
  }
};

// Whether `v` writes its member `member`: an optional one when it is set; a required one unless
// the stored record lacked it and it still holds its empty value (see the header comment). What
// a reader of the stored JSON would find as present.
template <class T, class M>
bool writes(const T& v, M T::*member) {
  bool out = false;
  std::size_t i = 0;
  boost::mp11::mp_for_each<detail::Members<T>>([&](auto d) {
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, M T::*>) {
      if (d.pointer == member) {
        const M& field = v.*member;
        out = detail::present(field) &&
              !(((v.layout.missing >> i) & 1u) && detail::isEmptyValue(field));
      }
    }
    ++i;
  });
  return out;
}

// The described part stored as `v` (an object), read by the rules above; none when `v` is no
// object.
template <class T>
std::optional<T> readPart(const boost::json::value& v) {
  T out;
  if (!detail::readObject(v, out)) return std::nullopt;
  return out;
}

// JSON text of any described value (a record, or a part of one).
template <class T>
std::string toJsonText(const T& v) {
  std::string out;
  detail::write(out, v);
  return out;
}

// Appends that text to `out`.
template <class T>
void appendJsonText(std::string& out, const T& v) {
  detail::write(out, v);
}

// The same as a JSON object (what that text parses to), made without the text.
template <class T>
boost::json::object toJsonObject(const T& v) {
  return detail::toObject(v);
}

// Whether `stored` holds the same members as `fresh` (a record made here, every member set) with
// the same values: none unknown and none missing, whatever their order. The per-user readers
// write a record back only when completing it changed it.
template <class R>
bool holdsSame(const R& stored, const R& fresh) {
  if (!stored.layout.unknown.empty() || stored.layout.missing != 0) return false;
  bool same = true;
  boost::mp11::mp_for_each<detail::Members<R>>(
      [&](auto d) { same = same && stored.*d.pointer == fresh.*d.pointer; });
  return same;
}

// The same for lists: `stored` holds as many items as `fresh` (a list made here), none of them
// kept as an odd stored value, each the same as the item of `fresh` in its place.
template <class L>
bool holdsSameItems(const L& stored, const L& fresh) {
  if (stored.items.size() != fresh.items.size()) return false;
  for (std::size_t i = 0; i < stored.items.size(); ++i) {
    const auto* s = stored.items[i].get();
    const auto* f = fresh.items[i].get();
    if (!s || !f) return false;
    if constexpr (requires { s->layout; }) {
      if (!holdsSame(*s, *f)) return false;
    } else if (!(*s == *f)) {
      return false;
    }
  }
  return true;
}

}  // namespace tovek::store::records

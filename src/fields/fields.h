// Field descriptors: each record lists its fields once, and both the JSON
// decoder (fields/json_decode.h) and the query encoder (fields/query_encoding.h) walk
// that one list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>


namespace ddns::fields {

enum class Kind {
  Text,         // std::string
  Int,          // signed integer of `bits` width
  Bool,
  RecordList,   // std::vector<Record>
  TextList,     // std::vector<std::string>
  Shown,        // a type that shows itself as text (the request's time stamp)
  Embedded,     // a record whose fields count as the enclosing record's own
  Record,       // a nested record, reached under its field name
};

struct Schema;
struct Field;

// How to reach and change one kind of value; `p` points at the value itself.
struct ValueOps {
  Kind kind;
  int bits = 0;
  std::int64_t (*readInt)(const void* p) = nullptr;
  void (*writeInt)(void* p, std::int64_t v) = nullptr;
  const Schema* (*schema)() = nullptr;  // Record, Embedded, RecordList element
  std::size_t (*count)(const void* p) = nullptr;            // RecordList, TextList
  const void* (*at)(const void* p, std::size_t i) = nullptr;  // RecordList, TextList
  void* (*append)(void* p) = nullptr;                          // RecordList, TextList
  void (*clear)(void* p) = nullptr;                            // RecordList, TextList
  std::string (*text)(const void* p) = nullptr;                // Shown
};

struct Field {
  std::string_view name;     // field name: JSON key and query parameter name
  const ValueOps* ops;
  void* (*member)(void* record);
  const void* get(const void* record) const { return member(const_cast<void*>(record)); }
  void* get(void* record) const { return member(record); }
};

struct Schema {
  std::string_view typeName;
  std::vector<Field> fields;
};

// A record type offers `static const Schema& schema()`.
template <class T>
concept Described = requires { { T::schema() } -> std::same_as<const Schema&>; };

// A value written into a query as its own text: `std::string text() const`.
template <class T>
concept ShowsText = requires(const T& t) { { t.text() } -> std::same_as<std::string>; };

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using type = T; };
template <class T>
ValueOps makeOps() {
  ValueOps o{};
  if constexpr (std::is_same_v<T, std::string>) {
    o.kind = Kind::Text;
  } else if constexpr (std::is_same_v<T, bool>) {
    o.kind = Kind::Bool;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    o.kind = Kind::Int;
    o.bits = int(sizeof(T) * 8);
    o.readInt = [](const void* p) { return std::int64_t(*static_cast<const T*>(p)); };
    o.writeInt = [](void* p, std::int64_t v) { *static_cast<T*>(p) = T(v); };
  } else if constexpr (ShowsText<T>) {
    o.kind = Kind::Shown;
    o.text = [](const void* p) { return static_cast<const T*>(p)->text(); };
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    o.kind = Kind::TextList;
    o.count = [](const void* p) { return static_cast<const T*>(p)->size(); };
    o.at = [](const void* p, std::size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; };
    o.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    o.clear = [](void* p) { static_cast<T*>(p)->clear(); };
  } else if constexpr (IsVector<T>::value && Described<typename IsVector<T>::type>) {
    using E = typename IsVector<T>::type;
    o.kind = Kind::RecordList;
    o.schema = [] { return &E::schema(); };
    o.count = [](const void* p) { return static_cast<const T*>(p)->size(); };
    o.at = [](const void* p, std::size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; };
    o.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    o.clear = [](void* p) { static_cast<T*>(p)->clear(); };
  } else if constexpr (Described<T>) {
    o.kind = Kind::Record;
    o.schema = [] { return &T::schema(); };
  } else {
    static_assert(sizeof(T) == 0, "no field kind for this type");
  }
  return o;
}

template <class T>
const ValueOps* opsFor() {
  static const ValueOps ops = makeOps<T>();
  return &ops;
}

template <class T> struct MemberTraits;
template <class R, class M> struct MemberTraits<M R::*> { using Record = R; using Member = M; };

// field<&Record::Member>("Member"): an ordinary field.
template <auto MP>
Field field(std::string_view name) {
  using Tr = MemberTraits<decltype(MP)>;
  return Field{name, opsFor<typename Tr::Member>(),
               [](void* r) -> void* { return &(static_cast<typename Tr::Record*>(r)->*MP); }};
}

// embedBase<Record, Base>("Base"): the record's base class, whose fields count
// as the record's own.
template <class R, class B>
Field embedBase(std::string_view name) {
  static_assert(std::is_base_of_v<B, R> && Described<B>, "only described bases can be embedded");
  static const ValueOps ops = [] {
    ValueOps o{};
    o.kind = Kind::Embedded;
    o.schema = [] { return &B::schema(); };
    return o;
  }();
  return Field{name, &ops,
               [](void* r) -> void* { return static_cast<B*>(static_cast<R*>(r)); }};
}

// ASCII case-insensitive equality, as used for JSON keys.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace ddns::fields

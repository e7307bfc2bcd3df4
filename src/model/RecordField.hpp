#pragma once
// A named field of a plain record (Settings, SolveDiagnostics, the stress state a ModelSnapshot
// keeps): its name, the member it is and what it means. A record lists its fields once, in
// declaration order; equality, the Python attributes, repr and pickling walk that list.

#include <tuple>
#include <utility>

template <class Record, class T>
struct RecordField {
  using record_type = Record;
  using value_type = T;

  const char* name;
  T Record::* member;
  const char* doc;
};

template <class Record, class T>
constexpr RecordField<Record, T> record_field(const char* name, T Record::* member, const char* doc = "") {
  return {name, member, doc};
}

// Calls visit(field) for every field of a tuple of RecordFields, in order.
template <class Fields, class Visitor>
constexpr void for_each_field(const Fields& fields, Visitor&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, fields);
}

// True when every listed field of a equals that of b (so a NaN field makes them unequal).
template <class Record, class Fields>
bool fields_equal(const Record& a, const Record& b, const Fields& fields) {
  return std::apply([&](const auto&... field) { return ((a.*(field.member) == b.*(field.member)) && ...); }, fields);
}

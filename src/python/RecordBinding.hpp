#pragma once
// Python glue generated from a record's one list of fields (Settings, SolveDiagnostics, the
// Model part of a ModelSnapshot): attributes, a keyword constructor, repr, as_dict, and the
// values a pickle holds, read back with errors that name the field.

#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "RecordField.hpp"

namespace record_binding {

namespace py = pybind11;

template <class T>
struct is_eigen_matrix : std::false_type {};
template <class S, int R, int C, int O, int MR, int MC>
struct is_eigen_matrix<Eigen::Matrix<S, R, C, O, MR, MC>> : std::true_type {};

// What a value of T looks like in Python, for error messages.
template <class T>
std::string python_type() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "a str";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "an int";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "a float";
  } else if constexpr (is_eigen_matrix<T>::value) {
    if constexpr (T::RowsAtCompileTime == Eigen::Dynamic) {
      return "an array of floats";
    } else if constexpr (T::ColsAtCompileTime == 1) {
      return "an array of " + std::to_string(T::RowsAtCompileTime) + " floats";
    } else {
      return "a " + std::to_string(T::RowsAtCompileTime) + "x" + std::to_string(T::ColsAtCompileTime) +
             " array of floats";
    }
  } else {
    return "a value of another type";
  }
}

// value as a T, as pybind11 converts arguments (a bool field takes only True or False);
// TypeError "<context>: field <name> must be <type>, got <repr> (<type>)." otherwise.
template <class T>
T field_value(py::handle value, const std::string& context, const char* name) {
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    } else {
      return value.cast<T>();
    }
  } catch (const py::cast_error&) {
  }
  throw py::type_error(context + ": field " + name + " must be " + python_type<T>() + ", got " +
                       py::repr(value).cast<std::string>() + " (" +
                       py::str(py::type::of(value).attr("__name__")).cast<std::string>() + ").");
}

// The record's field values in order, as a pickle holds them.
template <class Record>
py::tuple state(const Record& record) {
  py::list values;
  for_each_field(Record::fields(), [&](const auto& field) { values.append(py::cast(record.*(field.member))); });
  return py::tuple(values);
}

// The record from state(); RuntimeError for a state of another length, TypeError naming the
// field whose value is not of its type.
template <class Record>
Record from_state(py::handle state, const char* class_name) {
  constexpr std::size_t n = std::tuple_size_v<decltype(Record::fields())>;
  const std::string context = std::string("Invalid state for ") + class_name;
  if (!py::isinstance<py::tuple>(state) || py::len(state) != n) {
    throw std::runtime_error(context + ": expected " + std::to_string(n) + " fields.");
  }
  const auto values = py::reinterpret_borrow<py::tuple>(state);
  Record record;
  std::size_t i = 0;
  for_each_field(Record::fields(), [&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::value_type;
    record.*(field.member) = field_value<T>(values[i++], context, field.name);
  });
  return record;
}

// "Name(field=value, ...)" with every field as Python writes its value.
template <class Record>
std::string repr(const Record& record, const char* class_name) {
  std::string text = std::string(class_name) + "(";
  bool first = true;
  for_each_field(Record::fields(), [&](const auto& field) {
    text += (first ? "" : ", ") + std::string(field.name) + "=" +
            py::repr(py::cast(record.*(field.member))).template cast<std::string>();
    first = false;
  });
  return text + ")";
}

// The fields as a dict, in declaration order.
template <class Record>
py::dict as_dict(const Record& record) {
  py::dict out;
  for_each_field(Record::fields(), [&](const auto& field) { out[field.name] = record.*(field.member); });
  return out;
}

// An attribute for every field, with the field's text as its docstring.
template <class Record, class... Options>
void def_fields(py::class_<Record, Options...>& cls, bool writable) {
  for_each_field(Record::fields(), [&](const auto& field) {
    if (writable) {
      cls.def_readwrite(field.name, field.member, field.doc);
    } else {
      cls.def_readonly(field.name, field.member, field.doc);
    }
  });
}

namespace detail {
template <class Record, class Cls, class Fields, std::size_t... I>
void def_keyword_init(Cls& cls, const Fields& fields, const char* doc, std::index_sequence<I...>) {
  const Record defaults;
  cls.def(py::init([fields](typename std::tuple_element_t<I, Fields>::value_type... values) {
            Record record;
            ((record.*(std::get<I>(fields).member) = std::move(values)), ...);
            return record;
          }),
          py::kw_only(), (py::arg(std::get<I>(fields).name) = defaults.*(std::get<I>(fields).member))..., doc);
}
}  // namespace detail

// A constructor taking every field as a keyword argument, the record's defaults for the rest.
template <class Record, class... Options>
void def_keyword_init(py::class_<Record, Options...>& cls, const char* doc) {
  constexpr auto fields = Record::fields();
  detail::def_keyword_init<Record>(cls, fields, doc,
                                   std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(fields)>>>());
}

}  // namespace record_binding

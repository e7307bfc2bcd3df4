#pragma once
// Calls of Python overrides from the trampolines, with results that cannot be converted
// reported by method name, expected kind and what came back (pybind11's own cast error names
// neither the method nor the value).

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

namespace override_call {

// What each kind of override must return, as the messages say it.
inline constexpr const char* NUMBER = "a number";
inline constexpr const char* VECTOR = "a vector of numbers (shape (n,) or (n, 1))";
inline constexpr const char* MATRIX6 = "a 6x6 array of numbers";
inline constexpr const char* DERIVATIVES = "an abstract_records.Derivatives";

// "None", "an array of shape (3, 3)", "a str", "a list of shape (6,)": enough to see what went wrong.
inline std::string describe(pybind11::handle value) {
  namespace py = pybind11;
  if (value.is_none()) return "None";
  auto shape_of = [](const py::array& a) {
    std::string shape = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) shape += (k ? ", " : "") + std::to_string(a.shape(k));
    return shape + (a.ndim() == 1 ? ",)" : ")");
  };
  if (py::isinstance<py::array>(value)) {
    const py::array a = py::reinterpret_borrow<py::array>(value);
    std::string text = "an array of shape " + shape_of(a);
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
      text += " and dtype " + py::str(a.dtype()).cast<std::string>();
    }
    return text;
  }
  const std::string type_name = py::str(py::type::of(value).attr("__name__")).cast<std::string>();
  const bool vowel = std::string("aeiouAEIOU").find(type_name[0]) != std::string::npos;
  std::string text = (vowel ? "an " : "a ") + type_name;
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    // The shape NumPy sees, when it sees one: a ragged list has none.
    try {
      text += " of shape " + shape_of(py::module_::import("numpy").attr("asarray")(value).cast<py::array>());
    } catch (const py::error_already_set&) {
    }
  }
  return text;
}

// The override's result as a T, or pybind11::cast_error (RuntimeError in Python) saying
// "<method> must return <expected>; it returned <what>.".
template <typename T>
T convert(pybind11::object result, const char* method, const char* expected) {
  pybind11::detail::make_caster<T> caster;
  bool loaded = false;
  try {
    loaded = caster.load(result, true);
  } catch (const pybind11::error_already_set&) {
    // A conversion that raised in Python (an __float__ that fails, say) is a failed conversion too.
  } catch (const pybind11::builtin_exception&) {
    // An uninitialised instance of the expected class.
  }
  // A registered class loads None (and an object whose __init__ has not run) as no value.
  if constexpr (std::is_base_of_v<pybind11::detail::type_caster_generic, pybind11::detail::make_caster<T>>) {
    if (loaded && (result.is_none() || static_cast<pybind11::detail::type_caster_generic&>(caster).value == nullptr)) {
      loaded = false;
    }
  }
  if (!loaded) {
    throw pybind11::cast_error(std::string(method) + " must return " + expected + "; it returned " + describe(result) +
                               ".");
  }
  return pybind11::detail::cast_op<T>(std::move(caster));
}

}  // namespace override_call

// The Python override of `name` on this object, called with the given arguments and its result
// converted (with the message above) and returned; falls through when there is none. Lookup as
// PYBIND11_OVERRIDE: interpreter lock taken, none inside a running override of the same name.
#define ABSTRACT_OVERRIDE(ret_type, base, name, expected, ...) \
  do { \
    pybind11::gil_scoped_acquire gil; \
    pybind11::function override = pybind11::get_override(static_cast<const base*>(this), #name); \
    if (override) { \
      return override_call::convert<ret_type>(override(__VA_ARGS__), #name, expected); \
    } \
  } while (false)

// As above for an operation without a native implementation: no override is an error.
#define ABSTRACT_OVERRIDE_PURE(ret_type, base, name, expected, ...) \
  do { \
    ABSTRACT_OVERRIDE(ret_type, base, name, expected, __VA_ARGS__); \
    pybind11::pybind11_fail("Tried to call pure virtual function \"" #base "::" #name "\""); \
  } while (false)

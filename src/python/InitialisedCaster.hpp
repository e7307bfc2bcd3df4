#pragma once
// Argument conversion of the bound classes that refuses an object whose __init__ has not run
// (made by cls.__new__(cls) alone): pybind11 would hand the bound function uninitialised
// memory as the object. Every translation unit that converts one of these classes must see
// the specialisations, so every binding file includes this header (through bindings.hpp or
// models_bindings.hpp) before its first conversion. The classes are only declared here: a
// binding file includes the headers of the classes it binds, and no more.

#include <pybind11/pybind11.h>

#include <string>

class Model;
class Elastic;
class Elastoplastic;
struct Settings;
struct Derivatives;
struct SolveDiagnostics;

namespace initialised_caster {

// TypeError unless every native part of the Python object src has been constructed.
inline void check(pybind11::handle src, const pybind11::detail::type_info* type) {
  namespace py = pybind11;
  if (!type || src.is_none() || !PyObject_TypeCheck(src.ptr(), type->type)) return;
  for (const auto& v_h : py::detail::values_and_holders(src.ptr())) {
    if (!v_h.holder_constructed()) {
      const std::string name = py::str(py::type::of(src).attr("__qualname__")).cast<std::string>();
      throw py::type_error("This " + name + " object is not initialised: its __init__ has not run (it was made by " +
                           name + ".__new__ alone).");
    }
  }
}

}  // namespace initialised_caster

// Conversion of T with the check above before pybind11's own.
#define ABSTRACT_INITIALISED_CASTER(T) \
  namespace pybind11::detail { \
  template <> \
  class type_caster<T> : public type_caster_base<T> { \
   public: \
    bool load(handle src, bool convert) { \
      initialised_caster::check(src, typeinfo); \
      return type_caster_base<T>::load(src, convert); \
    } \
  }; \
  }

ABSTRACT_INITIALISED_CASTER(Model)
ABSTRACT_INITIALISED_CASTER(Elastic)
ABSTRACT_INITIALISED_CASTER(Elastoplastic)
ABSTRACT_INITIALISED_CASTER(Settings)
ABSTRACT_INITIALISED_CASTER(Derivatives)
ABSTRACT_INITIALISED_CASTER(SolveDiagnostics)

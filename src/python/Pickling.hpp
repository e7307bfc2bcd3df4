#pragma once
// pickle, copy.copy and copy.deepcopy of the models: Python subclasses of Model / Elastic /
// Elastoplastic (the native base state plus the instance's __dict__) and the native reference
// models (their parameters, state variables, call counters and base state). The base state is a
// ModelSnapshot, by field name; a restored model continues a path bit-identically. The
// functions declared here are compiled once, in Pickling.cpp.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "FunctionTimer.hpp"
#include "InitialisedCaster.hpp"
#include "Logger.hpp"
#include "Model.hpp"

namespace pickling {

namespace py = pybind11;

// Version of the pickled layout. Version 1 (the base state grouped in tuples) is still read;
// any other is refused with a clear message.
inline constexpr int format_version = 2;

// Constructing a model re-initialises the process-wide log severity; unpickling must not.
class KeepLogSeverity {
 public:
  KeepLogSeverity() : logger(logging::Logger::get()) {
    if (logger) severity = logger->get_max_severity();
  }
  ~KeepLogSeverity() {
    if (logger) logger->set_max_severity(severity);
  }
  KeepLogSeverity(const KeepLogSeverity&) = delete;
  KeepLogSeverity& operator=(const KeepLogSeverity&) = delete;

 private:
  logging::Logger* logger;
  logging::Severity severity = logging::Severity::none;
};

// The model's snapshot as a dict by field name (with D_e, settings and diagnostics for the
// models that have them).
py::dict base_state(const Model& model);
// Puts a base state of the given layout version back onto model (nothing changes on an error,
// which names the class and the field at fault).
void restore_base_state(Model& model, py::handle state, int version, const char* class_name);
// The instance's __dict__ (empty for a plain native instance, which has none).
py::dict instance_dict(const py::object& self);
// The layout version of a pickled state of the given size; RuntimeError for anything else.
int check_layout(const py::tuple& state, std::size_t size, const char* class_name);
// A constructor argument of a native model read from its pickle; TypeError naming it otherwise.
double parameter(const py::tuple& parameters, std::size_t index, const char* name, const char* class_name);
// The constructor arguments, in order; RuntimeError naming them when there are more or fewer.
template <std::size_t N>
std::array<double, N> parameters(const py::tuple& values, const std::array<const char*, N>& names,
                                 const char* class_name) {
  if (values.size() != N) {
    std::string list;
    for (const char* name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    throw std::runtime_error(std::string("Cannot unpickle ") + class_name + ": expected " + std::to_string(N) +
                             " parameters (" + list + "), got " + std::to_string(values.size()) + ".");
  }
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = parameter(values, i, names[i], class_name);
  return out;
}
// A vector of a native model's pickle (its state variables, say), or its call counters.
VectorXd vector(py::handle value, const char* field, const char* class_name);
FunctionCounters counters(py::handle state, const char* class_name);
py::tuple counters_state(const FunctionCounters& counters);

// Pickling of a Python subclass of an abstract class: the C++ part is the trampoline Alias,
// default-constructed, then given the base state; the subclass's attributes come back through
// its __dict__.
template <class Class, class Alias>
auto python_subclass(const char* class_name) {
  return py::pickle(
      [](const py::object& self) {
        return py::make_tuple(format_version, base_state(self.cast<const Class&>()), instance_dict(self));
      },
      [class_name](const py::tuple& t) {
        const int version = check_layout(t, 3, class_name);
        std::unique_ptr<Class> model;
        {
          KeepLogSeverity keep;
          model = std::make_unique<Alias>();
        }
        restore_base_state(*model, t[1], version, class_name);
        return std::make_pair(std::move(model), t[2].cast<py::dict>());
      });
}

// What a native model's pickle needs from its binding, specialised beside it: the constructor
// arguments as a tuple (parameters), and the model built from them (make; Target is the class
// itself or its trampoline, for an instance of a Python subclass).
template <class Class>
struct NativeParameters;

// Pickling of a native model: constructor arguments, state variables, call counters, base
// state, and for an instance of a Python subclass its __dict__ (the C++ part is then the
// trampoline Alias, which calls the methods the subclass redefines).
template <class Class, class Alias>
auto native_model(const char* class_name) {
  return py::pickle(
      [](const py::object& self) {
        auto& model = self.cast<Class&>();
        // The native state variables, read past any Python redefinition of the getter.
        VectorXd state = model.Class::get_state_variables();
        // None marks an instance of the native class itself; a Python subclass's instance has a __dict__.
        const bool subclass = !py::type::handle_of(self).is(py::type::of<Class>());
        return py::make_tuple(format_version, NativeParameters<Class>::parameters(model), state,
                              counters_state(model.counters), base_state(model),
                              subclass ? py::object(instance_dict(self)) : py::object(py::none()));
      },
      [class_name](const py::tuple& t) {
        const int version = check_layout(t, 6, class_name);
        std::unique_ptr<Class> model;
        const bool subclass = !t[5].is_none();
        const py::dict attributes = subclass ? t[5].cast<py::dict>() : py::dict();
        if (!py::isinstance<py::tuple>(t[1])) {
          throw py::type_error(std::string("Cannot unpickle ") + class_name + ": the parameters must be a tuple.");
        }
        const auto arguments = py::reinterpret_borrow<py::tuple>(t[1]);
        {
          KeepLogSeverity keep;
          // pybind11 accepts only the trampoline for an instance of a Python subclass.
          if (subclass) {
            model = NativeParameters<Class>::template make<Alias>(arguments, class_name);
          } else {
            model = NativeParameters<Class>::template make<Class>(arguments, class_name);
          }
        }
        model->Class::set_state_variables(vector(t[2], "state", class_name));
        model->counters = counters(t[3], class_name);
        restore_base_state(*model, t[4], version, class_name);
        return std::make_pair(std::move(model), attributes);
      });
}

// Gives every class of `module` a __reduce__ that never reaches copyreg's protocol 0 and 1 path:
// that path calls the pybind11 base type on the object, whose allocation throws through the
// interpreter and aborts the process (`x.__reduce__()`, `pickle.dumps(x, protocol=0)`). A class
// with __setstate__ is reduced as protocol 2 reduces it (copyreg.__newobj__ with __getnewargs__
// and __getstate__), so every protocol pickles it the same way; any other class raises TypeError.
void reduce_as_protocol_2(py::module_& module);

}  // namespace pickling

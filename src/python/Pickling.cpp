/*
 * Turns the native part of a model into plain Python objects and back, checking what it reads.
 * When saving, base_state lays a ModelSnapshot out as a dict. When loading, check_layout yields
 * the layout version, which restore_base_state takes to decide whether the dict must first be
 * ungrouped. The readers share one message prefix, so an error names the class being unpickled.
 * Apart from that flow, reduce_as_protocol_2 patches the classes found in a module at the moment
 * of the call, so it has to run after they have been bound.
 */
#include "Pickling.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ModelSnapshot.hpp"
#include "RecordBinding.hpp"
#include "Settings.hpp"
#include "SolveDiagnostics.hpp"

namespace pickling {

namespace {

std::string context_of(const char* class_name) { return std::string("Cannot unpickle ") + class_name; }

// The base state of layout version 1 grouped some fields in tuples; these are their names.
struct Group {
  const char* name;
  std::array<const char*, 6> fields;  // null-terminated when shorter
};
// Position alone ties a value to its name, so reordering names here would silently assign old
// pickles' values to the wrong fields.
constexpr std::array<Group, 4> version_1_groups{{
    {"invariants", {"I_1", "I_2", "I_3", "J_1", "J_2", "J_3"}},
    {"p_q", {"p_prime", "p_prime_shifted", "q", "equivalent_stress", "max_shear_stress", nullptr}},
    {"principal", {"sigma_1", "sigma_2", "sigma_3", "principal_stress_matrix", "principal_directions", nullptr}},
    {"lode", {"theta_c", "theta_s", "theta_s_bar", nullptr, nullptr, nullptr}},
}};

// A version-1 base state with its groups spread into named fields.
py::dict ungroup(const py::dict& grouped, const std::string& context) {
  // Works on a new dict because groups are deleted below; the caller's unpickled dict keeps its
  // contents.
  py::dict flat;
  for (const auto& item : grouped) flat[item.first] = item.second;
  for (const Group& group : version_1_groups) {
    // An absent group is no error here: its fields stay missing, and item reports the first one
    // the restore asks for.
    if (!grouped.contains(group.name)) continue;
    const py::object values = grouped[group.name];
    // Counts the names before the first null: 5 for p_q, 3 for lode. invariants fills all 6 slots
    // and has no terminator, which is why the size is tested before the element is read.
    std::size_t n = 0;
    while (n < group.fields.size() && group.fields[n] != nullptr) ++n;
    if (!py::isinstance<py::tuple>(values) || py::len(values) != n) {
      throw py::type_error(context + ": field " + group.name + " must be a tuple of " + std::to_string(n) + " values.");
    }
    const auto tuple = py::reinterpret_borrow<py::tuple>(values);
    for (std::size_t i = 0; i < n; ++i) flat[group.fields[i]] = tuple[i];
    PyDict_DelItemString(flat.ptr(), group.name);
  }
  return flat;
}

// Looks the key up first so that a missing field gives a message with the class and field rather
// than a bare KeyError.
py::object item(const py::dict& state, const char* name, const std::string& context) {
  if (!state.contains(name)) throw std::runtime_error(context + ": the state has no field " + name + ".");
  return state[name];
}

}  // namespace

py::dict base_state(const Model& model) {
  const ModelSnapshot snapshot(model);
  py::dict d;
  for_each_field(ModelSnapshot::model_fields(),
                 [&](const auto& field) { d[field.name] = py::cast(snapshot.model().*(field.member)); });
  // The optional parts become keys only when the snapshot holds them, so the set of keys depends
  // on the kind of model.
  if (snapshot.D_e) d["D_e"] = py::cast(*snapshot.D_e);
  if (snapshot.settings) d["settings"] = record_binding::state(*snapshot.settings);
  if (snapshot.diagnostics) d["diagnostics"] = record_binding::state(*snapshot.diagnostics);
  return d;
}

void restore_base_state(Model& model, py::handle state, int version, const char* class_name) {
  const std::string context = context_of(class_name);
  if (!py::isinstance<py::dict>(state)) throw py::type_error(context + ": the base state must be a dict.");
  const py::dict d = version == 1 ? ungroup(py::reinterpret_borrow<py::dict>(state), context)
                                  : py::reinterpret_borrow<py::dict>(state);
  // The new model's own snapshot, every field then replaced by the pickled one: nothing reaches
  // the model before the whole state has been read.
  ModelSnapshot snapshot(model);
  // T is the member's own type, taken from the field descriptor, so a field added to model_fields
  // is saved and restored without a change here.
  for_each_field(ModelSnapshot::model_fields(), [&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::value_type;
    snapshot.model().*(field.member) =
        record_binding::field_value<T>(item(d, field.name, context), context, field.name);
  });
  // The receiving model decides which optional parts are read, not the dict: a part it has must be
  // present in the state, and one it lacks is ignored even if the dict carries it.
  if (snapshot.D_e) snapshot.D_e = record_binding::field_value<Matrix6d>(item(d, "D_e", context), context, "D_e");
  if (snapshot.settings) {
    snapshot.settings = record_binding::from_state<Settings>(item(d, "settings", context), "Settings");
  }
  if (snapshot.diagnostics) {
    snapshot.diagnostics =
        record_binding::from_state<SolveDiagnostics>(item(d, "diagnostics", context), "SolveDiagnostics");
  }
  // The one write to model. It must stay after every read above, since any of them may throw.
  snapshot.restore(model);
}

py::dict instance_dict(const py::object& self) {
  // A plain native instance has no __dict__; an instance of a Python subclass has one.
  return py::hasattr(self, "__dict__") ? py::dict(self.attr("__dict__")) : py::dict();
}

int check_layout(const py::tuple& t, std::size_t size, const char* class_name) {
  // -1 matches neither accepted version, so an empty tuple or a first item that is not an int is
  // refused below. With size 3, (2, a, b) returns 2, (1, a, b) returns 1, and (3, a, b) or (2, a)
  // throws.
  int version = -1;
  if (t.size() > 0 && py::isinstance<py::int_>(t[0])) version = t[0].cast<int>();
  if (t.size() != size || (version != format_version && version != 1)) {
    std::ostringstream message;
    message << context_of(class_name) << ": expected a state of layout version " << format_version << " with " << size
            << " items, got " << t.size() << " items.";
    throw std::runtime_error(message.str());
  }
  return version;
}

double parameter(const py::tuple& parameters, std::size_t index, const char* name, const char* class_name) {
  if (index >= parameters.size()) {
    throw std::runtime_error(context_of(class_name) + ": the parameters have no value for " + name + ".");
  }
  return record_binding::field_value<double>(parameters[index], context_of(class_name), name);
}

VectorXd vector(py::handle value, const char* field, const char* class_name) {
  return record_binding::field_value<VectorXd>(value, context_of(class_name), field);
}

FunctionCounters counters(py::handle state, const char* class_name) {
  const std::string context = context_of(class_name);
  if (!py::isinstance<py::tuple>(state) || py::len(state) != 3) {
    throw py::type_error(context + ": field counters must be a tuple (timing, calls, ns).");
  }
  // The order timing, calls, ns is the one counters_state writes; the two must change together.
  const auto t = py::reinterpret_borrow<py::tuple>(state);
  FunctionCounters c;
  c.timing = record_binding::field_value<bool>(t[0], context, "counters.timing");
  c.calls = record_binding::field_value<std::int64_t>(t[1], context, "counters.calls");
  c.ns = record_binding::field_value<std::int64_t>(t[2], context, "counters.ns");
  return c;
}

py::tuple counters_state(const FunctionCounters& c) { return py::make_tuple(c.timing, c.calls, c.ns); }

void reduce_as_protocol_2(py::module_& module) {
  const py::object copyreg = py::module_::import("copyreg");
  for (const auto& item : py::reinterpret_borrow<py::dict>(module.attr("__dict__"))) {
    PyObject* value = item.second.ptr();
    // Skips functions, submodules and types that pybind11 has not registered. Setting attributes
    // on the classes leaves the module's own dict unchanged, so iterating over it stays valid.
    if (!PyType_Check(value) || py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value)) == nullptr) continue;
    const py::object cls = py::reinterpret_borrow<py::object>(value);
    // __setstate__ is the telling name: newer Pythons give every object a default __getstate__,
    // even when no pickling was bound.
    if (py::hasattr(cls, "__setstate__")) {
      // Setting __reduce__ is enough for all protocols, because object.__reduce_ex__ defers to a
      // class's own __reduce__ when there is one.
      cls.attr("__reduce__") = py::cpp_function(
          [copyreg](const py::object& self) -> py::tuple {
            // The type of the instance, not cls, so that an instance of a Python subclass is
            // rebuilt as that subclass.
            const py::object type = py::type::of(self);
            py::tuple args;
            py::dict kwargs;
            // The _ex form wins when both exist, as in pickle itself, since it alone can carry
            // keyword arguments.
            if (py::hasattr(type, "__getnewargs_ex__")) {
              const py::tuple both = self.attr("__getnewargs_ex__")();
              args = both[0];
              kwargs = both[1];
            } else if (py::hasattr(type, "__getnewargs__")) {
              args = self.attr("__getnewargs__")();
            }
            const py::object state = self.attr("__getstate__")();
            if (!kwargs.empty())
              return py::make_tuple(copyreg.attr("__newobj_ex__"), py::make_tuple(type, args, kwargs), state);
            // __newobj__ takes the class and arguments as one flat tuple: args (1.0, 2.0) become
            // (type, 1.0, 2.0), whereas __newobj_ex__ above takes them nested.
            py::list newargs;
            newargs.append(type);
            for (const auto& arg : args) newargs.append(arg);
            return py::make_tuple(copyreg.attr("__newobj__"), py::tuple(newargs), state);
          },
          py::is_method(cls), "Helper for pickle: the reduction of protocol 2, for every protocol.");
    } else {
      cls.attr("__reduce__") = py::cpp_function(
          [](const py::object& self) -> py::object {
            throw py::type_error("cannot pickle '" + py::type::of(self).attr("__name__").cast<std::string>() +
                                 "' object");
          },
          py::is_method(cls), "Helper for pickle: objects of this class cannot be pickled.");
    }
  }
}

}  // namespace pickling

/*
 * Binds models whose constitutive functions are machine code known by address. make_functions
 * turns integer addresses into typed C pointers and stores them with the names and an owner, the
 * Python object that keeps the code loaded; models then share that CompiledFunctions record.
 * Pickling cannot save addresses, which mean nothing in another process, so compiled_state saves
 * the owner and restored_model asks the restored owner for its functions again. Parameters and
 * state variables have no fixed attributes: __getattr__ finds them by name in the record.
 */
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CompiledModel.hpp"
#include "Pickling.hpp"
#include "PyNativeModel.hpp"
#include "bind_FunctionCounters.hpp"
#include "models_bindings.hpp"

// Only this file converts these two classes.
ABSTRACT_INITIALISED_CASTER(CompiledModel)
ABSTRACT_INITIALISED_CASTER(CompiledFunctions)

namespace {

// A Python object shared by native owners; released with the interpreter lock held, since the
// last owner may go away on any thread.
std::shared_ptr<const void> share(py::object object) {
  // The reference sits in a py::object on the heap, so copying the shared_ptr changes just its own
  // atomic count and needs no lock; the deleter is the one place where the Python count drops. The
  // pointer is typed as void, which keeps pybind11 out of the owner's type, so owner_of has to
  // cast back to exactly py::object.
  return std::shared_ptr<const void>(new py::object(std::move(object)), [](const void* p) {
    py::gil_scoped_acquire gil;
    delete static_cast<const py::object*>(p);
  });
}

// Converts an address passed as a Python integer. The caller must make sure that it is the address
// of a function with the signature of Pointer, since an integer carries no type. `role` is used
// for the messages alone.
template <typename Pointer>
Pointer as_function(const py::object& address, const char* role, bool optional = false) {
  // None is the one way to leave a function out, and it is accepted for optional ones alone.
  if (address.is_none()) {
    if (optional) return nullptr;
    throw py::value_error(std::string("The address of ") + role + " is missing.");
  }
  // A value that is no integer, or a negative one, already fails in this cast.
  const auto value = address.cast<std::uintptr_t>();
  // Zero is refused for optional functions too: a null pointer stands for an absent function, so a
  // lookup that yielded 0 would otherwise pass silently as "not defined".
  if (value == 0) throw py::value_error(std::string("The address of ") + role + " is null.");
  return reinterpret_cast<Pointer>(value);
}

// Gathers addresses and names into one record. compute_f, compute_derivatives and compute_D_e are
// required, the other two may be None. Any bad argument throws before the record is returned, so
// Python never sees a partly filled one. Strings, lists and the owner are taken by value and moved
// in.
std::shared_ptr<CompiledFunctions> make_functions(std::string name, const py::object& compute_f,
                                                  const py::object& compute_derivatives, const py::object& compute_D_e,
                                                  const py::object& compute_elastic_state_variable_increment,
                                                  const py::object& compute_g, std::vector<std::string> function_names,
                                                  std::vector<std::string> parameter_names,
                                                  std::vector<std::string> state_variable_names, py::object owner,
                                                  std::vector<double> state_scale) {
  // The fourth name is required even when there is no elastic state increment function, because
  // the names go by position and the potential comes fifth.
  if (function_names.size() != 4 && function_names.size() != 5) {
    throw py::value_error(
        "function_names needs four names (yield function, derivatives, stiffness, elastic "
        "state increment) and a fifth for a plastic potential; got " +
        std::to_string(function_names.size()) + ".");
  }
  // One-sided on purpose of the checks above: a potential needs its name, while five names without
  // a potential are accepted.
  if (!compute_g.is_none() && function_names.size() != 5) {
    throw py::value_error("function_names needs a fifth name, that of the plastic potential compute_g.");
  }
  auto f = std::make_shared<CompiledFunctions>();
  f->model_name = std::move(name);
  f->compute_f = as_function<CompiledYieldFunction>(compute_f, "compute_f");
  f->compute_derivatives = as_function<CompiledDerivatives>(compute_derivatives, "compute_derivatives");
  f->compute_D_e = as_function<CompiledStiffness>(compute_D_e, "compute_D_e");
  // The final `true` marks the function as optional: None becomes a null pointer.
  f->compute_elastic_state_variable_increment =
      as_function<CompiledElasticStateIncrement>(compute_elastic_state_variable_increment,
                                                 "compute_elastic_state_variable_increment", true);
  f->compute_g = as_function<CompiledYieldFunction>(compute_g, "compute_g", true);
  f->function_names = std::move(function_names);
  f->parameter_names = std::move(parameter_names);
  f->state_variable_names = std::move(state_variable_names);
  f->state_scale = std::move(state_scale);
  // Stored even when it is None, as a pointer to a py::object holding None, so that owner_of can
  // dereference it without a null test.
  f->owner = share(std::move(owner));
  return f;
}

// Valid for records whose owner came from share(), as in make_functions. The reference lives as
// long as the record does; copying the object it refers to needs the interpreter lock.
const py::object& owner_of(const CompiledFunctions& f) { return *static_cast<const py::object*>(f.owner.get()); }

// Pickling (pickle, copy.copy, copy.deepcopy): the functions are not data, so the state holds
// the model definition that compiled them (an abstract_jit.ModelDefinition, which pickles as the
// recipe it was compiled from and compiles again, or loads from the cache, when restored), the
// parameters and state variables, the call counters, the base state and, for an instance of a
// Python subclass, its __dict__.
constexpr std::size_t pickled_items = 7;

// Writes the items in the order restored_model reads them by index: 0 format version, 1 owner, 2
// parameters, 3 state variables, 4 counters, 5 base state, 6 instance dict or None. A change here
// must be made there and in pickled_items as well. It takes the Python object rather than a
// CompiledModel&, since it needs the instance's class and __dict__.
py::tuple compiled_state(const py::object& self) {
  auto& model = self.cast<CompiledModel&>();
  const py::object owner = owner_of(model.definition());
  // `_native` is the attribute restored_model reads the functions from. Testing for it now makes
  // an unsuitable model fail when it is saved, not later when someone loads it.
  if (!py::hasattr(owner, "_native")) {
    throw py::type_error(
        "This CompiledModel cannot be pickled or copied: its functions were not compiled by "
        "abstract_jit.compile_model (their owner is " +
        std::string(py::repr(owner)) + "), so nothing can compile them again.");
  }
  // Compares the exact class, so an instance of a Python subclass counts even if it redefines
  // nothing.
  const bool subclass = !py::type::handle_of(self).is(py::type::of<CompiledModel>());
  // The qualified call to get_state_variables bypasses virtual dispatch: the native values are
  // saved, not what a Python redefinition returns. The last item is None for a plain CompiledModel
  // and a dict, possibly empty, for a subclass. Both branches are wrapped in py::object because
  // the conditional operator needs one common type.
  return py::make_tuple(pickling::format_version, owner, model.get_parameters(),
                        model.CompiledModel::get_state_variables(), pickling::counters_state(model.counters),
                        pickling::base_state(model),
                        subclass ? py::object(pickling::instance_dict(self)) : py::object(py::none()));
}

// Rebuilds a model from the tuple of compiled_state. py::pickle takes the first of the pair as the
// C++ object of the new instance and the second as its __dict__.
std::pair<std::unique_ptr<CompiledModel>, py::dict> restored_model(const py::tuple& t) {
  // Comes before any item is read, as the lines below index the tuple; the version it returns is
  // passed on to restore_base_state.
  const int version = pickling::check_layout(t, pickled_items, "CompiledModel");
  // The restored model shares the record its definition holds and makes no copy, so the pointers
  // are those of the current process.
  const auto functions = t[1].attr("_native").cast<std::shared_ptr<const CompiledFunctions>>();
  // Tests for None rather than for an empty dict: a subclass instance without attributes still has
  // to be rebuilt as a subclass.
  const bool subclass = !t[6].is_none();
  const VectorXd parameters = pickling::vector(t[2], "parameters", "CompiledModel");
  const VectorXd state = pickling::vector(t[3], "state", "CompiledModel");
  std::unique_ptr<CompiledModel> model;
  {
    // The guard covers the construction alone; the inner scope ends it before the counters and the
    // base state are restored.
    pickling::KeepLogSeverity keep;
    // pybind11 accepts only the trampoline for an instance of a Python subclass.
    if (subclass) {
      model = std::make_unique<PyNativeModel<CompiledModel>>(functions, parameters, state);
    } else {
      model = std::make_unique<CompiledModel>(functions, parameters, state);
    }
  }
  // Set once the model exists, so the saved counts replace whatever the new model starts with.
  model->counters = pickling::counters(t[4], "CompiledModel");
  pickling::restore_base_state(*model, t[5], version, "CompiledModel");
  return {std::move(model), subclass ? t[6].cast<py::dict>() : py::dict()};
}

// Index of name in names, or -1.
long index_of(const std::vector<std::string>& names, const std::string& name) {
  // Returns the first match if a name is repeated. The result is signed because 0 is a valid index
  // and "not found" needs a value of its own.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

// CompiledFunctions is registered first because the constructor of CompiledModel takes it, and it
// is held by shared_ptr so that Python and the models can own one record together. Elastoplastic
// must already be registered with pybind11 when this runs: a class with an unknown base cannot be
// created.
void bind_CompiledModel(py::module_& m) {
  py::class_<CompiledFunctions, std::shared_ptr<CompiledFunctions>>(
      m, "CompiledFunctions",
      "Addresses of a model's compiled functions (C signature: raw double buffers and an int32 status) with the "
      "names of the model, its functions, parameters and state variables. Built by abstract_jit.compile_model; "
      "`owner` is kept alive as long as a model uses the functions.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "Gathered from a compiled definition by hand, and a model made from them:\n"
      "\n"
      ">>> import abstract_jit.reference, abstract_models\n"
      ">>> VonMises = abstract_jit.reference.von_mises()\n"
      ">>> functions = abstract_models.CompiledFunctions(\n"
      "...     name=\"VonMises\", compute_f=VonMises.functions[\"compute_f\"].address,\n"
      "...     compute_derivatives=VonMises.functions[\"compute_derivatives\"].address,\n"
      "...     compute_D_e=VonMises.functions[\"compute_D_e\"].address,\n"
      "...     function_names=[\"yield function\", \"derivatives\", \"elastic stiffness\", \"\"],\n"
      "...     parameter_names=list(VonMises.parameter_names), "
      "state_variable_names=list(VonMises.state_variable_names),\n"
      "...     owner=VonMises)\n"
      ">>> functions\n"
      "CompiledFunctions(VonMises, 3 parameters, 1 state variables)\n"
      ">>> model = abstract_models.CompiledModel(functions, [2e5, 0.3, 1e4], [250.0])\n"
      ">>> print(model.parameters, model.sigma_y)\n"
      "{'E': 200000.0, 'nu': 0.3, 'H': 10000.0} 250.0")
      .def(py::init(&make_functions), py::kw_only(), py::arg("name"), py::arg("compute_f"),
           py::arg("compute_derivatives"), py::arg("compute_D_e"),
           py::arg("compute_elastic_state_variable_increment") = py::none(), py::arg("compute_g") = py::none(),
           py::arg("function_names"), py::arg("parameter_names"), py::arg("state_variable_names"),
           py::arg("owner") = py::none(), py::arg("state_scale") = std::vector<double>(),
           "Function addresses and names, as abstract_jit.compile_model gathers them (keywords only); "
           "state_scale: one value per state variable, or none for the default (Elastoplastic.get_state_scale).")
      .def_readonly("name", &CompiledFunctions::model_name, "Name of the model.")
      .def_readonly("function_names", &CompiledFunctions::function_names, "Names of the compiled functions.")
      .def_readonly("parameter_names", &CompiledFunctions::parameter_names, "Names of the parameters, in order.")
      .def_readonly("state_variable_names", &CompiledFunctions::state_variable_names,
                    "Names of the state variables, in order.")
      .def_readonly("state_scale", &CompiledFunctions::state_scale,
                    "The declared state scale, one value per state variable, or empty for the default.")
      .def_property_readonly(
          "owner", [](const CompiledFunctions& f) { return owner_of(f); },
          "The object kept alive with the functions (the model definition).")
      .def(
          "__repr__",
          [](const CompiledFunctions& f) {
            std::ostringstream out;
            out << "CompiledFunctions(" << f.model_name << ", " << f.parameter_names.size() << " parameters, "
                << f.state_variable_names.size() << " state variables)";
            return out.str();
          },
          "CompiledFunctions(name, counts of parameters and state variables).");

  // PyNativeModel is the trampoline: pybind11 builds it for instances of Python subclasses and a
  // bare CompiledModel otherwise, so a model that is not subclassed never looks for Python
  // redefinitions. The holder is the default unique_ptr, which is what restored_model returns.
  py::class_<CompiledModel, Elastoplastic, PyNativeModel<CompiledModel>> cls(
      m, "CompiledModel",
      "An abstract.Elastoplastic whose yield function, derivatives, elastic stiffness and optional elastic state "
      "increment are compiled functions called through C pointers, without the interpreter. Build one with "
      "abstract_jit.compile_model(...)(name=value, ...). Parameters and state variables can be read by name as "
      "attributes; `compute_g` exists when the definition has a plastic potential. A Python subclass may redefine "
      "compute_f, compute_derivatives, compute_D_e, compute_elastic_state_variable_increment and the "
      "state-variable pair: the integration then calls its methods (in the interpreter). pickle, copy.copy and "
      "copy.deepcopy rebuild the model from its definition (compiled again or loaded from the cache in another "
      "process); the defining functions must be importable by name for pickle.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "The compiled von Mises model beside the C++ one on the same increment:\n"
      "\n"
      ">>> import abstract_jit.reference, abstract_models\n"
      ">>> compiled = abstract_jit.reference.von_mises()(E=2e5, nu=0.3, H=1e4, sigma_y=250.0)\n"
      ">>> native = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)\n"
      ">>> print(type(compiled).__name__, compiled.parameters, compiled.sigma_y)\n"
      "CompiledModel {'E': 200000.0, 'nu': 0.3, 'H': 10000.0} 250.0\n"
      ">>> for model in (compiled, native):\n"
      "...     model.set_Delta_epsilon_tilde([5e-3, -2.5e-3, -2.5e-3, 0.0, 0.0, 0.0])\n"
      "...     model.solve()\n"
      ">>> print(round(compiled.q, 9), round(native.q, 9), round(compiled.sigma_y, 9))\n"
      "287.539936102 287.539936102 287.539936102");
  // The model becomes a co-owner of the record, and through it of the owner, so the compiled code
  // stays loaded even after Python has dropped its own references to the definition.
  cls.def(py::init<std::shared_ptr<const CompiledFunctions>, VectorXd, VectorXd, std::string>(), py::arg("functions"),
          py::arg("parameters"), py::arg("state"), py::arg("log_severity") = "none",
          "A model from compiled functions, its parameter values and its initial state variables, in the order "
          "of their names; a wrong number of either raises ValueError.")
      .def_property_readonly(
          "definition", [](const CompiledModel& c) { return owner_of(c.definition()); },
          "The object that compiled the functions (an abstract_jit.ModelDefinition).")
      .def_property_readonly(
          "parameter_names", [](const CompiledModel& c) { return py::tuple(py::cast(c.definition().parameter_names)); },
          "Names of the parameters, in order.")
      .def_property_readonly(
          "state_variable_names",
          [](const CompiledModel& c) { return py::tuple(py::cast(c.definition().state_variable_names)); },
          "Names of the state variables, in order.")
      .def_property_readonly(
          "parameters",
          [](const CompiledModel& c) {
            // Built anew on each access, so writing to the dict does not change the model.
            py::dict values;
            const auto& names = c.definition().parameter_names;
            // Pairs names and values by position, which relies on the constructor having refused a
            // parameter vector of another length.
            for (std::size_t i = 0; i < names.size(); ++i) values[py::str(names[i])] = c.get_parameters()(i);
            return values;
          },
          "The parameter values by name (a new dict).")
      .def(
          "__getattr__",
          [](const py::object& self, const std::string& name) -> py::object {
            // Python calls __getattr__ after the normal lookup has failed, so bound attributes
            // win: a parameter called `q` or `parameters` would be hidden by the attribute of that
            // name and be readable through the `parameters` dict alone.
            CompiledModel& c = self.cast<CompiledModel&>();
            // Parameters are searched before state variables, so a name used for both gives the
            // parameter.
            const long p = index_of(c.definition().parameter_names, name);
            if (p >= 0) return py::float_(c.get_parameters()(p));
            const long s = index_of(c.definition().state_variable_names, name);
            // Reads the current value on each access and returns it as a plain float. Unlike in
            // compiled_state the call is not qualified, so a redefined getter is respected.
            if (s >= 0) return py::float_(c.get_state_variables()(s));
            if (name == "compute_g" && c.has_plastic_potential()) {
              // A method only for definitions with a plastic potential, so that getattr(model,
              // "compute_g", None) tells whether there is one.
              return py::cpp_function(
                  [self](const Matrix3d& sigma_prime, const VectorXd& state) {
                    // The function captures `self` by value and so keeps the model alive for as
                    // long as the caller holds it. It is made on each access and not stored on the
                    // model, which avoids a reference cycle.
                    return self.cast<CompiledModel&>().compute_g(sigma_prime, state);
                  },
                  py::name("compute_g"), py::arg("sigma_prime"), py::arg("state"),
                  "The compiled plastic potential g at a 3x3 stress and a state; ValueError on a failing status or "
                  "a non-finite value.");
            }
            // It has to be an AttributeError: hasattr, getattr with a default and the probes of
            // the copy module for special methods such as __deepcopy__ take that exception alone
            // to mean "absent".
            throw py::attribute_error("'" + c.get_model_name() + "' compiled model has no attribute '" + name + "'");
          },
          py::arg("name"), "A parameter or state variable by name (or compute_g, given a plastic potential).")
      .def_property_readonly(
          "has_plastic_potential", &CompiledModel::has_plastic_potential,
          "Whether the definition has a plastic potential (then compute_g(sigma_prime, state) gives g).")
      .def("compute_f", &CompiledModel::compute_f, py::arg("sigma_prime"), py::arg("state"),
           "The compiled yield function at a 3x3 stress and a state; ValueError on a failing status or a "
           "non-finite value.")
      .def("compute_derivatives", &CompiledModel::compute_derivatives, py::arg("sigma_prime"), py::arg("state"),
           "The compiled derivatives as an abstract_records.Derivatives; ValueError on a failing status or a "
           "non-finite output.")
      .def("compute_D_e", &CompiledModel::compute_D_e, py::arg("sigma_prime"), py::arg("Delta_epsilon"),
           "The compiled 6x6 elastic stiffness for a 3x3 strain increment (zero for the tangent).")
      .def("compute_elastic_state_variable_increment", &CompiledModel::compute_elastic_state_variable_increment,
           py::arg("sigma_prime"), py::arg("state"), py::arg("Delta_epsilon_tilde"),
           "The state change of an elastic strain increment: the compiled function's, or zeros without one.");
  // Defines __getstate__ and __setstate__ from the pair of functions above; their tuple layouts
  // must agree.
  cls.def(py::pickle(&compiled_state, &restored_model));
  add_function_counters(cls);
}

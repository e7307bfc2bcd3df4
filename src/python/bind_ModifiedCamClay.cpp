/*
 * Makes the C++ Modified Cam Clay model constructible, readable, callable and picklable from
 * Python. Construction goes through a factory that settles alternative keyword names before
 * calling the positional C++ constructor. One dictionary describes parameters and state variables,
 * and the name and unit properties look their answer up in it according to the model's void-ratio
 * flag. Pickling turns a model into a plain tuple and rebuilds it through the same constructor, so
 * the parameter order in the dictionary, the factory and the tuple has to stay in step.
 */
#include <pybind11/eigen.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <optional>
#include <stdexcept>

#include "ModifiedCamClay.hpp"
#include "Pickling.hpp"
#include "RecordBinding.hpp"
#include "bind_FunctionCounters.hpp"
#include "models_bindings.hpp"
#include "PyNativeModel.hpp"

namespace {

using namespace pybind11::literals;

// The definition every version of the model shares (abstract_lab.definitions wraps it, the
// compiled model of abstract_jit.models is built on it): the keywords of the parameters in the
// constructor's order, other names accepted for them, the numbers that stand for parameters not
// given (G = 0 takes G from nu), the state variables of each layout, the default first.
py::dict definition() {
  // The dict is built anew on each call, so a Python caller that edits the result cannot change
  // what layout_entry looks up later.
  py::dict d;
  // The trailing underscore is needed because lambda is a reserved word in Python and could not be
  // written as a keyword argument.
  d["parameters"] = py::make_tuple("M", "lambda_", "kappa", "nu", "G", "e0", "pc");
  // Each entry maps an accepted name to the one listed in "parameters". The factory make() takes
  // every alias as a separate optional argument, so a new alias here needs one there as well.
  d["aliases"] = py::dict("lam"_a = "lambda_", "pc0"_a = "pc");
  d["defaults"] = py::dict();
  // These zeros equal the ones make() passes for whichever of nu and G was left out; change both
  // places together.
  d["unset"] = py::dict("nu"_a = 0.0, "G"_a = 0.0);
  // A tuple of groups, here a single one; make() enforces that exactly one name of the group is
  // given.
  d["alternatives"] = py::make_tuple(py::make_tuple("nu", "G"));
  // The keys are the same words that make() accepts for void_ratio and that layout_entry looks up.
  // Python dicts keep insertion order, which is what puts the default layout first.
  d["state_variables"] = py::dict("fixed"_a = py::make_tuple("pc"), "updated"_a = py::make_tuple("pc", "e"));
  // Units are matched to the names by position, so each tuple needs the length and order of its
  // counterpart in "state_variables".
  d["state_variable_units"] =
      py::dict("fixed"_a = py::make_tuple("stress"), "updated"_a = py::make_tuple("stress", "-"));
  // At zero q and p' = 100 with p'_c = 130 and M = 1.2 this gives 1.44 * 100 * (100 - 130) =
  // -4320, a negative value and so a point inside the yield surface.
  d["yield_function"] = "f = q^2 + M^2 p' (p' - p'_c)";
  return d;
}

// Looks up one per-layout entry for the layout this model uses. The key has to name an entry that
// is itself a dict by layout, "state_variables" or "state_variable_units"; the others have no
// "fixed" and "updated" keys.
py::object layout_entry(const ModifiedCamClay& m, const char* key) {
  // Converting to py::object takes a reference of its own before the temporary dict is destroyed
  // at the end of the statement, so the returned tuple stays alive.
  return definition()[key][m.updated_void_ratio ? "updated" : "fixed"];
}

// T is the model itself, or its trampoline for a Python subclass.
template <typename T>
std::unique_ptr<T> make(double M, std::optional<double> lambda_, std::optional<double> lam, double kappa,
                        std::optional<double> nu, std::optional<double> G, double e0, std::optional<double> pc,
                        std::optional<double> pc0, const std::string& void_ratio, const std::string& log_severity) {
  // Equal has_value() results mean that both names were given or neither was, and either case is
  // refused. Presence is tested rather than value, so an explicit nu=0.0 counts as given in the
  // next check.
  if (lambda_.has_value() == lam.has_value()) throw py::type_error("Give exactly one of lambda_ and lam.");
  if (nu.has_value() == G.has_value()) throw py::type_error("Give exactly one of nu and G.");
  if (pc.has_value() == pc0.has_value()) throw py::type_error("Give exactly one of pc and pc0.");
  // Without this check a misspelt layout such as "Updated" would silently become a fixed void
  // ratio, since the call below only compares with "updated".
  if (void_ratio != "fixed" && void_ratio != "updated") {
    throw py::value_error("void_ratio must be \"fixed\" or \"updated\"; got \"" + void_ratio + "\".");
  }
  // The checks above guarantee that each dereferenced optional holds a value. With lam=0.2,
  // nu=0.25 and pc0=130 the constructor receives lambda 0.2, nu 0.25, G 0 and pc 130. T needs a
  // constructor with this same argument order, for the model and for the trampoline.
  return std::make_unique<T>(M, lambda_ ? *lambda_ : *lam, kappa, nu ? *nu : 0.0, G ? *G : 0.0, e0, pc ? *pc : *pc0,
                             log_severity, void_ratio == "updated");
}

}  // namespace

// The constructor arguments a pickle holds; the last says whether the void ratio follows the
// strain (a pickle of seven parameters, written before it could, has a fixed one).
template <>
struct pickling::NativeParameters<ModifiedCamClay> {
  // The positions are the pickle format: seven numbers, then the flag at index 7, as make() below
  // reads them. The value of pc is the current one, so a hardened model is rebuilt with its
  // hardened p'_c.
  static py::tuple parameters(const ModifiedCamClay& m) {
    return py::make_tuple(m.M, m.lambda, m.kappa, m.nu, m.G, m.e0, m.pc, m.updated_void_ratio);
  }
  // Rebuilds a Target from the tuple; name serves only the error messages. Seven entries leave
  // updated false, eight supply it, and more are refused.
  template <class Target>
  static std::unique_ptr<Target> make(const py::tuple& p, const char* name) {
    bool updated = false;
    // Starts as another reference to the same tuple; assigning the slice below rebinds numbers and
    // leaves p as it was.
    py::tuple numbers = p;
    // Longer tuples are refused here so that the message can name all eight entries; shorter ones
    // go on to the seven-number read below.
    if (p.size() > 8) {
      throw std::runtime_error(std::string("Cannot unpickle ") + name +
                               ": expected 8 parameters (M, lambda, kappa, nu, G, e0, pc, updated_void_ratio), got " +
                               std::to_string(p.size()) + ".");
    }
    if (p.size() == 8) {
      updated = record_binding::field_value<bool>(p[7], std::string("Cannot unpickle ") + name, "updated_void_ratio");
      // The slice keeps indices 0 to 6, because the read below expects seven numbers and no flag.
      numbers = p[py::slice(0, 7, 1)];
    }
    const auto [M, lambda, kappa, nu, G, e0, pc] =
        pickling::parameters<7>(numbers, {"M", "lambda", "kappa", "nu", "G", "e0", "pc"}, name);
    // The log severity is not among the pickled values, so the constructor gets "none", the
    // default of the Python constructor too.
    return std::make_unique<Target>(M, lambda, kappa, nu, G, e0, pc, "none", updated);
  }
};

// Elastoplastic has to be registered with pybind11 before this runs, because it is named as the
// base class below.
void bind_ModifiedCamClay(py::module_& m) {
  // In the docstring example the elastic bulk modulus starts at K = 2 * 100 / 0.04 = 5000, and
  // p'_c grows at 130 * 2 / (0.2 - 0.04) = 1625 per unit of plastic volumetric strain.
  py::class_<ModifiedCamClay, Elastoplastic, PyNativeModel<ModifiedCamClay>> cls(
      m, "ModifiedCamClay",
      "Modified Cam Clay written in C++: f = q^2 + M^2 p' (p' - p'_c), associated flow, K = v p'/kappa with v = 1 + "
      "e0, shear modulus from nu or a constant G, dp'_c = p'_c v / (lambda - kappa) deps_vol^p. Compression "
      "positive; state variables [pc]. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, "
      "compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods."
      R"doc(

Parameters
----------
M : float
    Slope of the critical state line in the p'-q plane.
lambda_ or lam : float
    Slope of the normal compression line in e-ln p' (give exactly one of the two names).
kappa : float
    Slope of the unloading-reloading line in e-ln p'.
nu or G : float
    Poisson's ratio (G follows K = v p'/kappa) or a constant shear modulus (give exactly one).
e0 : float
    Initial void ratio.
pc or pc0 : float
    Initial preconsolidation pressure p'_c, the first state variable (give exactly one of the two names:
    pc0 is the name of abstract_lab.ModifiedCamClay, so that one dictionary builds either model).
void_ratio : str
    "fixed" (default): v = 1 + e0 throughout, state variables [pc]. "updated": the void ratio follows the
    total volumetric strain, state variables [pc, e], as abstract_lab.ModifiedCamClay(void_ratio="updated").
log_severity : str
    Threshold of the process-wide log set on construction ("none" by default).

Examples
--------
Undrained triaxial compression of lightly overconsolidated clay ends on the critical state line, q = M p':

>>> import numpy as np, abstract_models
>>> model = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
>>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
>>> stresses, states = abstract_models.integrate_path(model, np.tile([1e-3, -5e-4, -5e-4, 0, 0, 0], (200, 1)))
>>> print(round(model.q / model.p_prime, 4), model.state_variable_names)
1.2 ('pc',))doc");
  // pybind11 calls the first factory for the class itself and the second for a Python subclass,
  // which needs the trampoline. Arguments are paired with the parameters of make() by position, so
  // the py::arg order has to follow its signature. None becomes an empty optional through
  // pybind11/stl.h, which is how make() tells an omitted name from a given one. Required kappa and
  // e0 may follow optional arguments because all are keyword-only.
  cls.def(py::init(&make<ModifiedCamClay>, &make<PyNativeModel<ModifiedCamClay>>), py::kw_only(), py::arg("M"),
          py::arg("lambda_") = py::none(), py::arg("lam") = py::none(), py::arg("kappa"), py::arg("nu") = py::none(),
          py::arg("G") = py::none(), py::arg("e0"), py::arg("pc") = py::none(), py::arg("pc0") = py::none(),
          py::arg("void_ratio") = "fixed", py::arg("log_severity") = "none",
          "Keyword arguments only; see the class documentation for their meaning.")
      .def_readonly("M", &ModifiedCamClay::M, "Slope of the critical state line.")
      .def_readonly("lambda_", &ModifiedCamClay::lambda, "Slope of the normal compression line (e-ln p').")
      .def_readonly("kappa", &ModifiedCamClay::kappa, "Slope of the unloading-reloading line (e-ln p').")
      .def_readonly("nu", &ModifiedCamClay::nu, "Poisson's ratio (0 when a constant G is given).")
      .def_readonly("G", &ModifiedCamClay::G, "Constant shear modulus (0 when it follows K through nu).")
      .def_readonly("e0", &ModifiedCamClay::e0, "Initial void ratio.")
      .def_readonly("e", &ModifiedCamClay::e, "Current void ratio (e0 throughout when it is fixed).")
      .def_readonly("v", &ModifiedCamClay::v, "Specific volume 1 + e (1 + e0 when the void ratio is fixed).")
      .def_property_readonly(
          "void_ratio", [](const ModifiedCamClay& m) { return m.updated_void_ratio ? "updated" : "fixed"; },
          "\"fixed\" or \"updated\": whether the void ratio follows the total volumetric strain.")
      .def_static(
          "definition", []() -> py::typing::Dict<py::str, py::object> { return definition(); },
          "What every version of the model shares (abstract_lab.definitions.MODIFIED_CAM_CLAY wraps it): "
          "\"parameters\" (keywords in the constructor's order), \"aliases\", \"defaults\", \"unset\" (numbers "
          "standing for parameters not given), \"alternatives\", \"state_variables\" and \"state_variable_units\" by "
          "layout, \"yield_function\"; a new dict at each call.")
      .def_property_readonly(
          "state_variable_names",
          [](const ModifiedCamClay& m) -> py::typing::Tuple<py::str, py::ellipsis> {
            // The flag is read at each access, and the typed return value only refines the
            // signature that Python tools see.
            return layout_entry(m, "state_variables");
          },
          "Names of the state variables: (\"pc\",) or (\"pc\", \"e\") with the void ratio updated.")
      .def_property_readonly(
          "state_variable_units",
          [](const ModifiedCamClay& m) -> py::typing::Tuple<py::str, py::ellipsis> {
            return layout_entry(m, "state_variable_units");
          },
          "Units of the state variables: \"stress\" (the unit of the stresses) and \"-\".")
      .def_readonly("pc", &ModifiedCamClay::pc, "Current preconsolidation pressure p'_c (the state variable).")
      .def("compute_f", &ModifiedCamClay::compute_f, py::arg("sigma_prime"), py::arg("state"), py::pos_only(),
           "Yield function f = q^2 + M^2 p' (p' - p'_c) at a 3x3 stress and state [pc] (or [pc, e]).")
      .def("compute_derivatives", &ModifiedCamClay::compute_derivatives, py::arg("sigma_prime"), py::arg("state"),
           py::pos_only(),
           "Gradients of f (associated flow: both the same), H_s and B_s for state [pc] (or [pc, e]: the entries "
           "of e are zero, the void ratio follows the total strain).")
      .def("compute_D_e", &ModifiedCamClay::compute_D_e, py::arg("sigma_prime"), py::arg("Delta_epsilon"),
           py::pos_only(), "6x6 elastic matrix with K = v p'/kappa at the given stress and G from nu or constant.")
      .def("compute_total_strain_state", &ModifiedCamClay::compute_total_strain_state, py::arg("start"),
           py::arg("state"), py::arg("Delta_epsilon_tilde"), py::arg("fraction"), py::pos_only(),
           "With the void ratio updated: state with e set to its value after fraction of the strain increment "
           "from start, (1 + e_start) exp(-fraction deps_vol) - 1.");
  // The NativeParameters specialisation has to be declared before anything instantiates that
  // template for this model, which is why it stands above this function.
  cls.def(pickling::native_model<ModifiedCamClay, PyNativeModel<ModifiedCamClay>>("ModifiedCamClay"));
  add_function_counters(cls);
}

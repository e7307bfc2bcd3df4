/*
 * Makes a material model that is integrated by a compiled library usable from Python as an
 * Elastoplastic model. Construction and unpickling both go through make, which turns plain
 * arguments into LibraryOptions and builds the LibraryModel. library_state and restored_model form
 * a pair: one writes a nested tuple, the other reads it by position, so their layouts have to
 * change together. The remaining bindings are mostly read-only views of the options and of what
 * the library reported, with compute_f and compute_derivatives fixed to None.
 */
#include <pybind11/eigen.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include <filesystem>
#include <string>

#include "LibraryError.hpp"
#include "LibraryModel.hpp"
#include "Pickling.hpp"
#include "models_bindings.hpp"

// Only this file converts this class.
ABSTRACT_INITIALISED_CASTER(LibraryModel)

namespace {

// Matches the exact lower-case names, so 'UMAT' is refused. It is the inverse of interface_text,
// and pickles store that text, so renaming an interface would make existing pickles unreadable.
LibraryOptions::Interface interface_of(const std::string& name) {
  if (name == "umat") return LibraryOptions::Interface::umat;
  if (name == "udsm") return LibraryOptions::Interface::udsm;
  if (name == "mfront") return LibraryOptions::Interface::mfront;
  throw py::value_error("interface must be 'umat', 'udsm' or 'mfront'; got '" + name + "'.");
}

// mfront is the default branch, so a new enum value needs its own case here; otherwise it would be
// shown, and pickled, as mfront.
const char* interface_text(LibraryOptions::Interface interface) {
  switch (interface) {
    case LibraryOptions::Interface::umat: return "umat";
    case LibraryOptions::Interface::udsm: return "udsm";
    default: return "mfront";
  }
}

// `path`: a str or an os.PathLike (pybind11's filesystem caster), as Python's own file functions take.
std::unique_ptr<LibraryModel> make(const std::filesystem::path& path, const std::string& interface,
                                   const std::string& symbol, VectorXd parameters, VectorXd state,
                                   const std::string& hypothesis, int model_index, bool reentrant, double temperature,
                                   const std::string& severity) {
  // Collects everything that says which library to call and how. Parameters and state stay outside
  // the options and go to the model separately, as they do in the pickle.
  LibraryOptions options;
  // The path is kept as text, the form in which the path property and the pickle hand it out
  // again.
  options.path = path.string();
  options.interface = interface_of(interface);
  options.symbol = symbol;
  options.hypothesis = hypothesis;
  options.model_index = model_index;
  options.reentrant = reentrant;
  options.temperature = temperature;
  // The options and both vectors are moved, so they must not be read after this line. Exceptions
  // from the constructor pass through to the caller, in Python as well as during unpickling.
  return std::make_unique<LibraryModel>(std::move(options), std::move(parameters), std::move(state), severity);
}

// Pickling: the model travels as its library's path, entry point and parameters, the state
// variables and the base state; the library is opened again where it is restored.
py::tuple library_state(LibraryModel& model) {
  // Bound by reference to the model's own options, which are read here and copied into the tuple.
  const LibraryOptions& s = model.get_options();
  // The outer tuple has five entries: version, library options, parameters, state and base state.
  // The options are a tuple of seven. restored_model checks both counts. The qualified call to
  // get_state_variables takes this class's own version even if a derived class overrides it.
  return py::make_tuple(pickling::format_version,
                        py::make_tuple(s.path, interface_text(s.interface), s.symbol, s.hypothesis, s.model_index,
                                       s.reentrant, s.temperature),
                        model.get_parameters(), model.LibraryModel::get_state_variables(), pickling::base_state(model));
}

// Rebuilds the model in two steps: the constructor reopens the library with the stored parameters
// and state, then the base state is laid over it. The library must therefore be reachable under
// the stored path on the machine that unpickles.
std::unique_ptr<LibraryModel> restored_model(const py::tuple& t) {
  // Checks the outer tuple before any entry is read; the version it returns is needed again when
  // the base state is restored.
  const int version = pickling::check_layout(t, 5, "LibraryModel");
  const auto options = t[1].cast<py::tuple>();
  // The inner tuple gets its own check, so that a wrong layout ends in a clear message and not in
  // an index error further down.
  if (options.size() != 7) throw std::runtime_error("Cannot unpickle LibraryModel: its library needs 7 entries.");
  std::unique_ptr<LibraryModel> model;
  {
    // The constructor sets the threshold of the process-wide log, here to "none". This guard lives
    // only for the block around the construction, so that unpickling does not silence the log for
    // the rest of the program.
    pickling::KeepLogSeverity keep;
    // The order differs from the stored one: make takes parameters and state between symbol and
    // hypothesis, so entries 0 to 2 come before the two vectors and 3 to 6 after them.
    model = make(options[0].cast<std::string>(), options[1].cast<std::string>(), options[2].cast<std::string>(),
                 pickling::vector(t[2], "parameters", "LibraryModel"), pickling::vector(t[3], "state", "LibraryModel"),
                 options[3].cast<std::string>(), options[4].cast<int>(), options[5].cast<bool>(),
                 options[6].cast<double>(), "none");
  }
  // Comes last because it writes into a finished model; done any earlier, there would be no object
  // to receive the stored base state.
  pickling::restore_base_state(*model, t[4], version, "LibraryModel");
  return model;
}

}  // namespace

void bind_LibraryModel(py::module_& m) {
  // Derived from RuntimeError, so Python code that catches RuntimeError also catches this one. The
  // registration also makes pybind11 translate a LibraryError thrown from any bound function.
  py::register_exception<LibraryError>(m, "LibraryError", PyExc_RuntimeError);
  // register_exception takes no docstring, so the text is attached to the new type afterwards.
  m.attr("LibraryError").attr("__doc__") =
      "A compiled library could not integrate an increment (it asked for a smaller one, returned failure or an error "
      "message) or returned a non-finite value; the message names the increment, the start stress and the state. A "
      "RuntimeError: the element tests count it as a model error and may try smaller increments.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "The MFront Cam Clay of OpenGeoSys with its state left at zero (a volume ratio of 0) refuses an\n"
      "increment; the model is unchanged:\n"
      "\n"
      ">>> import abstract_models\n"
      ">>> from abstract_lab.libraries import ogs_mfront_library\n"
      ">>> clay = abstract_models.LibraryModel(ogs_mfront_library(), interface=\"mfront\", "
      "symbol=\"ModCamClay_semiExpl\",\n"
      "...                                     parameters=[0.25, 1.0, 0.02, 0.1, 10.0, 1.9])\n"
      ">>> clay.set_Delta_epsilon_tilde([1e-2, 1e-2, 1e-2, 0.0, 0.0, 0.0])\n"
      ">>> try:\n"
      "...     clay.solve()\n"
      "... except abstract_models.LibraryError as error:\n"
      "...     print(isinstance(error, RuntimeError), \"variable 'v' is below its lower bound\" in str(error))\n"
      "True True\n"
      ">>> print(clay.sigma_prime_tilde)\n"
      "[0. 0. 0. 0. 0. 0.]";
  // Elastoplastic has to be registered before this runs, since pybind11 refuses a class whose base
  // it does not know and the import would fail. Solving and the stress accessors used in the
  // example are inherited from there.
  py::class_<LibraryModel, Elastoplastic> cls(m, "LibraryModel",
                                              R"doc(A model integrated by a compiled library loaded at run time.

An Abaqus UMAT, a Plaxis UDSM or an MFront generic behaviour, used wherever a model of ours
is: solve(), the element tests and their batches, calibrate, study, abstract_fe. Stresses and
strains are converted at the boundary (our compression-positive Voigt vectors with engineering
shear strains against the library's order, sign and shear convention: see the conventions
page); the parameters and state variables are handed over as the library reads them. The
library runs without the interpreter lock; one marked not reentrant runs one call at a time.
compute_D_e is the library's elastic stiffness (UDSM IDTask 6, the MFront elastic operator)
or, for a UMAT, its tangent of a zero increment; compute_f and compute_derivatives are None (the library has no yield function for us). pickle and copy reopen the
library by its path.

Parameters
----------
path : str
    The shared library (a path, or a name the dynamic loader finds).
interface : {'umat', 'udsm', 'mfront'}
    How the library is called.
symbol : str
    UMAT, UDSM: the entry point ('' tries ``umat_``, ``umat``, ``UMAT`` or ``User_Mod``,
    ``user_mod_``, ``user_mod``, ``USER_MOD``); MFront: the behaviour's name, such as 'ModCamClay_semiExpl'.
parameters : array_like
    PROPS (UMAT), Props (UDSM) or the material properties (MFront, in the order of
    parameter_names: the elastic constants first for a behaviour that asks its host for its
    stiffness).
state : array_like
    The initial state variables: STATEV, StVar or the behaviour's internal state variables
    (empty: all zero, for a UDSM or a behaviour, which declare their number).
hypothesis : str
    MFront only: the modelling hypothesis ('Tridimensional').
model_index : int
    UDSM only: iMod, the model of the library (from 1).
reentrant : bool
    False for a library that must not be called from two threads at once.
temperature : float
    The temperature handed to the library (TEMP; the MFront behaviours' first external state
    variable), in kelvin (default 293.15).
log_severity : str
    Threshold of the process-wide log set on construction ("none" by default).

Raises
------
ValueError
    A library that cannot be opened, a missing symbol, an unknown interface or a count of
    parameters or state variables that does not fit.

Examples
--------
The MFront Cam Clay of OpenGeoSys (``pip install ogs``), unloaded from p' = pc = 200: elastic, with
this behaviour's K = v0 p' / kappa held over the increment:

>>> import abstract_models
>>> from abstract_lab.libraries import ogs_mfront_library
>>> clay = abstract_models.LibraryModel(ogs_mfront_library(), interface="mfront", symbol="ModCamClay_semiExpl",
...                                     parameters=[0.25, 1.0, 0.02, 0.1, 10.0, 1.9])
>>> print(clay.interface, clay.parameter_names[:2], len(clay.state_variable_names))
mfront ('PoissonRatio', 'CriticalStateLineSlope') 10
>>> state = clay.get_state_variables()
>>> state[7], state[9] = 200.0, 1.9             # PreConsolidationPressure, VolumeRatio
>>> clay.set_state_variables(state)
>>> clay.set_sigma_prime_tilde([200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
>>> clay.set_Delta_epsilon_tilde([-1e-4, -1e-4, -1e-4, 0.0, 0.0, 0.0])
>>> clay.solve()
>>> print(round(clay.p_prime, 6), round(200.0 - 1.9 * 200.0 / 0.02 * 3e-4, 6))
194.3 194.3)doc");
  // Everything after path must be named, which is also what allows parameters to be required
  // although symbol before it has a default. The empty default for state leaves it to the model to
  // decide how many variables there are.
  cls.def(py::init(&make), py::arg("path"), py::kw_only(), py::arg("interface"), py::arg("symbol") = "",
          py::arg("parameters"), py::arg("state") = VectorXd(), py::arg("hypothesis") = "Tridimensional",
          py::arg("model_index") = 1, py::arg("reentrant") = true, py::arg("temperature") = 293.15,
          py::arg("log_severity") = "none", "See the class documentation for the arguments.")
      .def_property_readonly(
          "path", [](const LibraryModel& l) { return l.get_options().path; }, "The library's path.")
      .def_property_readonly(
          "interface", [](const LibraryModel& l) { return interface_text(l.get_options().interface); },
          "'umat', 'udsm' or 'mfront'.")
      .def_property_readonly(
          "symbol", [](const LibraryModel& l) { return l.get_options().symbol; },
          "The entry point or behaviour called.")
      .def_property_readonly(
          "hypothesis", [](const LibraryModel& l) { return l.get_options().hypothesis; },
          "The modelling hypothesis (MFront).")
      .def_property_readonly(
          "model_index", [](const LibraryModel& l) { return l.get_options().model_index; },
          "The model of the library (UDSM).")
      .def_property_readonly(
          "reentrant", [](const LibraryModel& l) { return l.get_options().reentrant; },
          "False when the library is called one call at a time.")
      .def_property_readonly(
          "temperature", [](const LibraryModel& l) { return l.get_options().temperature; },
          "The temperature handed to the library.")
      .def_property_readonly(
          "parameters", [](const LibraryModel& l) { return VectorXd(l.get_parameters()); },
          "A copy of the parameters handed to the library.")
      .def_property_readonly(
          "parameter_names",
          [](const LibraryModel& l) -> py::typing::Tuple<py::str, py::ellipsis> {
            // The names are converted and then made a tuple, so Python code gets an immutable copy
            // and cannot alter the model's own list.
            return py::tuple(py::cast(l.get_parameter_names()));
          },
          "The parameters' names: the behaviour's (MFront), else PROPS(1), PROPS(2), ...")
      .def_property_readonly(
          "state_variable_names",
          [](const LibraryModel& l) -> py::typing::Tuple<py::str, py::ellipsis> {
            // Same form as parameter_names; the order is that of the state vector, so a name's
            // position can be used to index get_state_variables().
            return py::tuple(py::cast(l.get_state_variable_names()));
          },
          "The state variables' names: the behaviour's, a tensor's components numbered (MFront), else generic ones.")
      .def_property_readonly(
          "tangent", [](const LibraryModel& l) { return Matrix6d(l.get_tangent()); },
          "The tangent d sigma / d epsilon the library returned with its last solve (6x6, our "
          "conventions).")
      .def_readonly("calls", &LibraryModel::calls, "Calls into the library so far (solves and stiffnesses).")
      .def("compute_D_e", &LibraryModel::compute_D_e, py::arg("sigma_prime"), py::arg("Delta_epsilon"), py::pos_only(),
           "The library's elastic stiffness at sigma_prime with the current state (UDSM, MFront), or its tangent of "
           "a zero increment there (UMAT); 6x6, our conventions.")
      .def(
          "__repr__",
          [](const LibraryModel& l) {
            // Reads like a constructor call but cannot be evaluated as one, because the required
            // parameters are left out.
            return "LibraryModel('" + l.get_options().path + "', interface='" +
                   interface_text(l.get_options().interface) + "', symbol='" + l.get_options().symbol + "')";
          },
          "The library, its interface and its entry point.")
      .def(py::pickle([](LibraryModel& l) { return library_state(l); }, &restored_model));
  // None: the library has no yield function for us, and what reads one (the check of an
  // element test's start, verify) knows that it is not there.
  cls.def_property_readonly(
         "compute_f", [](const LibraryModel&) { return py::none(); },
         "None: the library integrates its increments itself and has no yield function for us.")
      .def_property_readonly(
          "compute_derivatives", [](const LibraryModel&) { return py::none(); },
          "None: the library integrates its increments itself and has no yield function derivatives for us.");
}

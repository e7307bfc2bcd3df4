/*
 * Lets elastoplastic models be written in Python and carries solver failures back with their data.
 * Control runs both ways: Python starts a solve, the C++ integration calls the subclass's
 * functions through the PyElastoplastic alias, and the outcome is then read from diagnostics and
 * consistent_tangent. Two exception translators turn the solver's own error types into ValueError
 * instances with extra attributes. Settings and diagnostics pass through with_records, because
 * their Python types are registered by another module.
 */
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "ArrayCopies.hpp"
#include "DriftCorrectionError.hpp"
#include "ImplicitSolveError.hpp"
#include "Pickling.hpp"
#include "PyElastoplastic.hpp"
#include "bindings.hpp"

namespace {

// A drift correction that ran out of iterations is a ValueError with the core's message, and
// with the point where it stopped as attributes: f, FTOL, sigma_prime_tilde and state.
void translate_drift_correction_error(std::exception_ptr p) {
  // pybind11 hands a translator the escaped C++ exception as a pointer, and rethrowing it is the
  // way to find its type. Only DriftCorrectionError is caught here; another type leaves this
  // function, which tells pybind11 to try the next translator.
  try {
    if (p) std::rethrow_exception(p);
  } catch (const DriftCorrectionError& error) {
    // The exception is built as an instance, by calling the ValueError class, because the
    // attributes below need an object to be set on; PyErr_SetString would offer none.
    // PyExc_ValueError is a borrowed pointer, hence reinterpret_borrow, which takes a reference of
    // its own.
    py::object value_error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(error.what());
    value_error.attr("f") = error.f;
    value_error.attr("FTOL") = error.FTOL;
    // The error object may be gone once this handler ends, so the arrays attached here must not
    // refer to its storage.
    value_error.attr("sigma_prime_tilde") = array_copies::to_array(error.sigma_prime_tilde);
    value_error.attr("state") = array_copies::to_array(error.state);
    // PyErr_SetObject takes its own reference, so value_error can go out of scope. Given an
    // instance, Python raises that same object with its attributes, and returning normally tells
    // pybind11 that the exception has been dealt with.
    PyErr_SetObject(PyExc_ValueError, value_error.ptr());
  }
}

// A record read from a model, with the module that registers its type loaded first.
template <typename Record>
Record with_records(Record record) {
  // The import has to come before the return, since pybind11 converts the record to Python only
  // after this function has returned, and the conversion raises TypeError while the type is
  // unregistered. Assigning settings needs no such step: a Settings object can exist in Python
  // only once its type is registered.
  py::module_::import("abstract_records");
  return record;
}

// A local solve of the implicit solver that failed down to DT_MIN is a ValueError with the core's
// message, and with the start of the increment and the last residual as attributes:
// sigma_prime_tilde, state and residual.
void translate_implicit_solve_error(std::exception_ptr p) {
  try {
    // Works like translate_drift_correction_error: other exception types pass on to the next
    // translator, and a null pointer does nothing.
    if (p) std::rethrow_exception(p);
  } catch (const ImplicitSolveError& error) {
    py::object value_error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(error.what());
    value_error.attr("sigma_prime_tilde") = array_copies::to_array(error.sigma_prime_tilde);
    value_error.attr("state") = array_copies::to_array(error.state);
    // The residual goes through pybind11's ordinary conversion, as f and FTOL do in the other
    // translator, while stress and state go through to_array.
    value_error.attr("residual") = error.residual;
    PyErr_SetObject(PyExc_ValueError, value_error.ptr());
  }
}

}  // namespace

void bind_Elastoplastic(py::module_& m) {
  // Translators registered later are tried first, and both run ahead of pybind11's built-in ones,
  // which would turn a standard exception into a Python error without these attributes. The order
  // of these two would matter only if one error type derived from the other.
  py::register_exception_translator(&translate_drift_correction_error);
  py::register_exception_translator(&translate_implicit_solve_error);
  // Elastic must be registered before this call, as it is the base that supplies
  // compute_isotropic_linear_elastic_matrix. The chain ends by assigning a class attribute, so a
  // further .def belongs before .attr. In the example the strain increment has zero trace, so p'
  // stays at 100. Each elastic step adds 2G * 1e-3 = 10 to the first stress and -5 to the other
  // two, raising q by 15; the fourth step brings q to 60 and the remaining six leave it there.
  py::class_<Elastoplastic, Elastic, PyElastoplastic>(
      m, "Elastoplastic", py::multiple_inheritance(),
      "Base of elastoplastic models: a subclass supplies compute_f, compute_derivatives, compute_D_e and the state "
      "variables; solve() integrates the strain increment set by set_Delta_epsilon_tilde.\n\n"
      "A subclass defines compute_f(sigma_prime, state) -> float (negative inside the yield surface), "
      "compute_derivatives(sigma_prime, state) -> abstract_records.Derivatives, compute_D_e(sigma_prime, "
      "Delta_epsilon) -> 6x6 array, get_state_variables() and set_state_variables(state), and may define "
      "compute_elastic_state_variable_increment(sigma_prime, state, Delta_epsilon_tilde). Stresses are 3x3 arrays; "
      "gradients are taken with respect to the six independent stress components; a plastic increment changes the "
      "state variables by -delta_lambda * B_s, with hardening modulus H = sum(H_s).\n\n"
      "solve() stores nothing unless it succeeds: a non-finite value returned by compute_f, compute_derivatives or "
      "compute_D_e, a setting the algorithm cannot use (FTOL, LTOL, STOL, EPS, DT_MIN, NSUB, MAXITS_PEG, "
      "MAXITS_YSC) or a non-finite increment raises ValueError naming it; Ctrl-C raises KeyboardInterrupt; a solve "
      "started from one of the model's own functions while it solves raises RuntimeError. In each case the stress, "
      "the state and every derived measure are as before, and the outer solve goes on. After a solve, p', q, the "
      "invariants I_1 to J_3, the principal stresses and sigma_prime_tilde all describe the new stress.\n\n"
      "Kept on purpose: a stress state outside the yield surface at the start of a solve is integrated as plastic "
      "from the start with the fatal log record \"Illegal stress state.\" (no exception); a model constructor "
      "sets the process-wide log severity; the settings attribute returns a copy.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "Perfectly plastic von Mises in Python: with deviatoric flow p' stays at its start and q stops at sigma_y:\n"
      "\n"
      ">>> import abstract, abstract_records\n"
      ">>> class Perfect(abstract.Elastoplastic):          # f = q - sigma_y\n"
      "...     def __init__(self, K, G, sigma_y):\n"
      "...         super().__init__()\n"
      "...         self.K, self.G, self.sigma_y = K, G, sigma_y\n"
      "...     def compute_f(self, sigma_prime, state):\n"
      "...         return self.compute_q(sigma_prime) - self.sigma_y\n"
      "...     def compute_derivatives(self, sigma_prime, state):\n"
      "...         s = self.compute_s(sigma_prime, self.compute_p_prime(sigma_prime))\n"
      "...         n = self.compute_dq_dsigma_prime(sigma_prime, s, self.compute_q(sigma_prime))\n"
      "...         return abstract_records.Derivatives(df_dsigma_prime=n, dg_dsigma_prime=n, H_s=[], B_s=[])\n"
      "...     def compute_D_e(self, sigma_prime, Delta_epsilon):\n"
      "...         return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)\n"
      "...     def get_state_variables(self):\n"
      "...         return []\n"
      "...     def set_state_variables(self, state):\n"
      "...         pass\n"
      ">>> model = Perfect(K=1e4, G=5e3, sigma_y=60.0)\n"
      ">>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])\n"
      ">>> for _ in range(10):\n"
      "...     model.set_Delta_epsilon_tilde([1e-3, -5e-4, -5e-4, 0.0, 0.0, 0.0])\n"
      "...     model.solve()\n"
      ">>> print(model.p_prime, round(model.q, 9))\n"
      "100.0 60.0")
      .def(py::init<>(), "An elastoplastic model at zero stress with the default settings.")
      // The records' types are registered by abstract_records; importing it on the first read (a lookup
      // in sys.modules after that) lets `import abstract` alone read them, without numpy at import.
      .def_property(
          "settings", [](const Elastoplastic& model) { return with_records(model.get_settings()); },
          &Elastoplastic::set_settings,
          "Integration settings (abstract_records.Settings). Reading returns a copy: change a field of "
          "the copy and assign it back, e.g. s = model.settings; s.FTOL = 1e-9; model.settings = s. "
          "Values are checked when a solve first uses them.")
      .def_property_readonly(
          "diagnostics", [](const Elastoplastic& model) { return with_records(model.diagnostics); },
          "What the last solve did, as a fresh abstract_records.SolveDiagnostics: the elastic fraction alpha, "
          "whether it unloaded and reloaded, Pegasus iterations, accepted and rejected substeps and drift-correction "
          "iterations.")
      .def_property_readonly(
          "consistent_tangent",
          [](const Elastoplastic& model) -> py::typing::Optional<py::array_t<double>> {
            // The flag decides, not the matrix: a fixed-size 6x6 matrix has no empty state that
            // could stand for a missing tangent.
            if (!model.tangent_available) return py::none();
            // The member is copied into a temporary, which the cast moves into an array owning its
            // data, so a later solve does not change an array already handed out. The strides go
            // with it, so [i, j] in Python is (i, j) in C++ whatever the storage order.
            return py::cast(Matrix6d(model.consistent_tangent));
          },
          "The exact consistent tangent d sigma_prime_tilde / d Delta_epsilon_tilde of the last solve, a fresh "
          "6x6 array (Voigt order, engineering shear strains), or None when the last solve used the explicit "
          "solver or failed. Settings.solver = \"Implicit\" computes it with the stress, through every "
          "sub-increment: the derivative of the backward-Euler update (not of the rate equations), unsymmetric "
          "for non-associated flow and returned as it is; for an elastic increment the derivative of the "
          "elastic increment.")
      .def("get_state_variables", &Elastoplastic::get_state_variables,
           "The state variables, as the subclass defines them.")
      .def("set_state_variables", &Elastoplastic::set_state_variables, py::arg("state"), py::pos_only(),
           "Store the state variables, as the subclass defines it.")
      .def("get_state_scale", &Elastoplastic::get_state_scale,
           "What the substep error of each state variable is measured against near zero: one positive "
           "value per state variable, or an empty array for the default (default_state_scale for every variable). A "
           "variable whose magnitude is below its scale has its error taken relative to the scale, one at or "
           "above it relative to its own magnitude, so that a state that starts at zero or is negative (a "
           "plastic strain, a back stress) is controlled like any other. A subclass whose state variables are "
           "that small in their normal use returns the size below which a value counts as zero; anything but "
           "an empty array or one positive finite value per state variable makes a plastic solve raise "
           "ValueError. This base returns an empty array.")
      .def("compute_total_strain_state", &Elastoplastic::compute_total_strain_state, py::arg("start"), py::arg("state"),
           py::arg("Delta_epsilon_tilde"), py::arg("fraction"), py::pos_only(),
           "For state variables that follow the total strain increment, elastic part included, rather than the "
           "plastic multiplier (the void ratio: de = -(1 + e) deps_vol). A subclass that defines it returns state "
           "with those variables set to their values after fraction of Delta_epsilon_tilde counted from their "
           "values in start, the other entries unchanged. solve() then integrates with their values at the middle "
           "of the increment (fraction 0.5, set through set_state_variables while it runs) and stores their values "
           "at its end (fraction 1) with the integrated state. This base returns state unchanged.")
      .def(pickling::python_subclass<Elastoplastic, PyElastoplastic>("Elastoplastic"))
      // The state scale of a variable whose model declares none (get_state_scale): a constant.
      .attr("default_state_scale") = Explicit::default_state_scale;
}

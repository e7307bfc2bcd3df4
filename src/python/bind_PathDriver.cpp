/*
 * Integrates a whole strain path on a model in one call from Python and reports how much work the
 * plastic integration did. The input is converted and checked, viewed as an Eigen matrix without
 * copying, and passed row by row through a stepper that respects Python overrides. Results fill
 * two matrices that become NumPy arrays. If a row fails, whatever was thrown is first turned into
 * a Python exception, then given the row number and the finished rows, and raised again.
 */
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <string>

#include "Elastoplastic.hpp"
#include "InterruptHook.hpp"
#include "PathDriver.hpp"
#include "PythonStepper.hpp"
#include "ValueText.hpp"
#include "models_bindings.hpp"

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The rows of an N x 6 array-like, checked; `increments` keeps the converted array alive.
Eigen::Map<const PathMatrix> as_path(const py::object& strain_increments, Array& increments) {
  // C order is forced by the Array type because the Map returned below reads the buffer directly,
  // without strides. On failure ensure() clears the Python error and returns an empty handle.
  increments = Array::ensure(strain_increments);
  // None is tested by itself because NumPy can convert it to a zero-dimensional nan instead of
  // failing.
  if (strain_increments.is_none() || !increments) {
    throw py::type_error("strain_increments must be an N x 6 array of numbers.");
  }
  // The dimension count is tested first, since shape(1) throws on a one-dimensional array. An
  // array of shape (0, 6) passes as an empty path.
  if (increments.ndim() != 2 || increments.shape(1) != 6) {
    std::string shape;
    for (py::ssize_t k = 0; k < increments.ndim(); ++k) {
      shape += (k ? ", " : "") + std::to_string(increments.shape(k));
    }
    throw py::value_error("strain_increments must have shape (N, 6); got (" + shape + ").");
  }
  // This is a view and not a copy, so the caller's increments has to outlive it.
  return Eigen::Map<const PathMatrix>(increments.data(), increments.shape(0), 6);
}

// The Python exception that the exception being handled stands for; call inside a catch block.
py::error_already_set current_python_error() {
  // Rethrowing lets the handlers below sort the exception by type; with no exception being
  // handled, a bare throw would terminate the process.
  try {
    throw;
  } catch (py::error_already_set& error) {
    return std::move(error);
  } catch (...) {
    // Translation sets Python's error indicator, and the error_already_set built next takes its
    // content from there, so the order matters.
    py::detail::try_translate_exceptions();  // the module's own translation, as for any bound call
    return py::error_already_set();
  }
}

// Re-raises the error of row `row` with the row, the stress and state at its start and the rows
// completed before it: the message gains the row, the exception the attributes rows_completed,
// stresses and states.
[[noreturn]] void raise_path_error(py::error_already_set error, Model& native, Eigen::Index row,
                                   const PathMatrix& stresses, const StateMatrix& states) {
  const py::object exception = error.value();
  std::string where = "integrate_path failed at row " + std::to_string(row);
  // Reading the state may run a Python override that raises. The text is then not appended, and
  // the original error still gets its row number.
  try {
    where += " (at the start of that row sigma_prime_tilde = " + value_text(native.get_sigma_prime_tilde()) +
             ", state = " + value_text(native.get_state_variables()) + ")";
  } catch (py::error_already_set&) {
    // A model that cannot report its state now: the row alone is named.
  }
  const py::tuple args = exception.attr("args");
  // The message may be rewritten only if it is the single string argument and the class prints it
  // in the standard way. KeyError, for one, has its own __str__, so it gets a note and keeps its
  // args.
  const bool plain_message =
      args.size() == 0 || (args.size() == 1 && py::isinstance<py::str>(args[0]) &&
                           py::type::of(exception).attr("__str__").is(
                               py::module_::import("builtins").attr("BaseException").attr("__str__")));
  if (plain_message) {
    const std::string text = args.size() == 0 ? std::string() : args[0].cast<std::string>();
    exception.attr("args") = py::make_tuple(where + (text.empty() ? "." : ": " + text));
  } else {
    exception.attr("add_note")(where + ".");
  }
  // Rows count from zero, so the index of the failing row equals the number of completed ones: a
  // failure at row 3 leaves rows 0 to 2.
  exception.attr("rows_completed") = row;
  // The matrices may have space for the whole path, so only the completed rows are copied out; a
  // failure at row 0 gives empty arrays.
  exception.attr("stresses") = py::cast(PathMatrix(stresses.topRows(row)));
  exception.attr("states") = py::cast(StateMatrix(states.topRows(row)));
  // Puts the same exception object, now carrying the attributes, back into Python's indicator for
  // the next line to pick up and throw.
  error.restore();
  throw py::error_already_set();
}

py::tuple integrate_path(const py::object& model, const py::object& strain_increments) {
  if (!py::isinstance<Model>(model)) throw py::type_error("model must be an abstract.Model instance.");
  // A reference, so the integration changes the caller's own model.
  Model& native = model.cast<Model&>();
  Array holder;
  const Eigen::Map<const PathMatrix> path = as_path(strain_increments, holder);
  PathMatrix stresses;
  StateMatrix states;
  // Declared outside the try block because the handler needs the count that integrate() writes
  // through the pointer.
  Eigen::Index completed = 0;
  try {
    // A model whose Python class redefines solve is stepped through its methods.
    python_stepper::PythonStepper stepper(model, native);
    PathDriver::integrate(stepper, path, stresses, states, &completed);
  } catch (...) {
    raise_path_error(current_python_error(), native, completed, stresses, states);
  }
  return py::make_tuple(py::cast(std::move(stresses)), py::cast(std::move(states)));
}

py::dict integration_counts(const Elastoplastic& model) {
  const Integrator& integrator = model.integrator;
  py::dict counts;
  // Each scheme keeps its own totals, so adding them covers a model whose method setting was
  // changed between solves.
  counts["substeps"] = integrator.modified_euler.substeps_total + integrator.rkdp.substeps_total;
  counts["corrections"] = integrator.modified_euler.corrections_total + integrator.rkdp.corrections_total;
  return counts;
}

}  // namespace

// The path function takes the model as a py::object, since the stepper needs the Python object to
// find overrides. In its example each row adds q = 3 * 76923 * 1e-4 = 23.08, so 250 is reached
// within the eleventh of the thirty rows and q stays there.
void bind_PathDriver(py::module_& m) {
  m.def(
      "integrate_path", &integrate_path, py::arg("model"), py::arg("strain_increments"),
      "Integrates the rows of strain_increments (N x 6 Voigt strain increments, engineering shear strains) one "
      "after the other on model and returns (stresses, states): the stress (N x 6) and the state variables "
      "(N x m) after each increment. The model is left in the final state. A model whose Python class redefines "
      "solve or set_Delta_epsilon_tilde is driven through those methods.\n\n"
      "When row i fails, the exception of that row is raised (ValueError, KeyboardInterrupt on Ctrl-C, an "
      "override's own exception, ...) with its message prefixed by \"integrate_path failed at row i\" and the "
      "stress and state at the start of that row, and with three attributes: rows_completed (= i), stresses "
      "(i x 6) and states (i x m), the rows computed before it. The model stays as the last completed row left "
      "it.\n\n"
      "Examples\n"
      "--------\n"
      ">>> import numpy as np, abstract_models\n"
      ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)\n"
      ">>> model.set_sigma_prime_tilde([0.0, 0.0, 0.0, 0.0, 0.0, 0.0])\n"
      ">>> stresses, states = abstract_models.integrate_path(model, np.tile([1e-4, -5e-5, -5e-5, 0, 0, 0], (30, 1)))\n"
      ">>> stresses.shape, states.shape\n"
      "((30, 6), (30, 1))\n"
      ">>> print(round(float(stresses[-1, 0] - stresses[-1, 1]), 6))   # q, at the yield stress\n"
      "250.0");
  // In this example the elastic q per row is 230.77, below 250, so the first row is elastic and
  // the other three take one substep each.
  m.def("integration_counts", &integration_counts, py::arg("model"),
        "Accepted substeps and drift-correction iterations of every plastic integration of model so far, as a "
        "dict with keys 'substeps' and 'corrections'.\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> import numpy as np, abstract_models\n"
        ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)\n"
        ">>> stresses, states = abstract_models.integrate_path(model, np.tile([1e-3, -5e-4, -5e-4, 0, 0, 0], (4, 1)))\n"
        ">>> abstract_models.integration_counts(model)\n"
        "{'substeps': 3, 'corrections': 0}");
}

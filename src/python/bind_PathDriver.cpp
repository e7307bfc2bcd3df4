#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <chrono>
#include <string>

#include "Elastoplastic.hpp"
#include "PathDriver.hpp"
#include "models_bindings.hpp"

namespace {

py::tuple integrate_path(Model& model, const py::object& strain_increments) {
  using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
  Array increments = Array::ensure(strain_increments);
  if (strain_increments.is_none() || !increments) {
    throw py::type_error("strain_increments must be an N x 6 array of numbers.");
  }
  if (increments.ndim() != 2 || increments.shape(1) != 6) {
    std::string shape;
    for (py::ssize_t k = 0; k < increments.ndim(); ++k) {
      shape += (k ? ", " : "") + std::to_string(increments.shape(k));
    }
    throw py::value_error("strain_increments must have shape (N, 6); got (" + shape + ").");
  }
  const Eigen::Map<const PathMatrix> path(increments.data(), increments.shape(0), 6);
  PathMatrix stresses;
  StateMatrix states;
  PathDriver::integrate(model, path, stresses, states);
  return py::make_tuple(py::cast(std::move(stresses)), py::cast(std::move(states)));
}

py::dict integration_counts(const Elastoplastic& model) {
  const Integrator& integrator = model.integrator;
  py::dict counts;
  counts["substeps"] = integrator.modified_euler.substeps_total + integrator.rkdp.substeps_total;
  counts["corrections"] = integrator.modified_euler.corrections_total + integrator.rkdp.corrections_total;
  return counts;
}

double time_compute_f_calls(Elastoplastic& model, const Matrix3d& sigma_prime, const VectorXd& state, long calls) {
  const auto start = std::chrono::steady_clock::now();
  volatile double sink = 0.0;  // keeps every call observable
  for (long k = 0; k < calls; ++k) sink = sink + model.functions.compute_f(sigma_prime, state);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void bind_PathDriver(py::module_& m) {
  m.def("integrate_path", &integrate_path, py::arg("model"), py::arg("strain_increments"),
        "Integrates the rows of strain_increments (N x 6 Voigt strain increments, engineering shear strains) one "
        "after the other on model and returns (stresses, states): the stress (N x 6) and the state variables "
        "(N x m) after each increment. The model is left in the final state.");
  m.def("integration_counts", &integration_counts, py::arg("model"),
        "Accepted substeps and drift-correction iterations of every plastic integration of model so far, as a "
        "dict with keys 'substeps' and 'corrections'.");
  m.def("time_compute_f_calls", &time_compute_f_calls, py::arg("model"), py::arg("sigma_prime"), py::arg("state"),
        py::arg("calls"),
        "Calls model.compute_f(sigma_prime, state) the given number of times through the function table the "
        "integration uses and returns the seconds taken: for a Python model, the cost of the callbacks.");
}

/*
 * Integrates many material points in one call from Python. integrate_batch wraps each model in a
 * PythonStepper, checks the strain array, allocates the output arrays and hands raw pointers to
 * BatchDriver::integrate with the interpreter lock released. The driver gives back a list of
 * failures, which is turned into Python exceptions once the lock is held again. What touches
 * Python objects (argument checks, allocation, conversion of errors) therefore stays outside the
 * released block, or takes the lock itself as the two callbacks do.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "BatchDriver.hpp"
#include "DriverArguments.hpp"
#include "PointDriver.hpp"
#include "PythonStepper.hpp"
#include "models_bindings.hpp"

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One failed material point: where it failed and the exception it raised.
struct BatchFailure {
  std::size_t point = 0;
  // Zero-based, so it is also the number of increments the point completed before failing.
  Eigen::Index increment = 0;
  // An owned Python reference: copying or destroying a BatchFailure changes a reference count and
  // needs the interpreter lock.
  py::object error;
};

// The arrays and the errors are Python objects, so a result is created, copied and destroyed with
// the interpreter lock held. N is the number of increments and m the number of state variables per
// model.
struct BatchResult {
  py::array_t<double> stresses;     // points x N x 6
  py::array_t<double> states;       // points x N x m
  py::array_t<Eigen::Index> completed;  // increments completed by each point
  std::vector<BatchFailure> failures;   // by point
};

}  // namespace

// Made by __new__ alone, neither holds anything to read: TypeError, as for the other classes.
ABSTRACT_INITIALISED_CASTER(BatchFailure)
ABSTRACT_INITIALISED_CASTER(BatchResult)

namespace {

// The strain increments and the thread count arrive as plain objects and are converted in the
// body, so that a bad value gets a message written here rather than pybind11's general one about
// incompatible arguments. Everything is checked before the output is allocated and before a model
// is stepped.
BatchResult integrate_batch(const py::sequence& models, const py::object& strain_increments,
                            const py::object& threads_) {
  const std::size_t P = models.size();
  // `owned` keeps the steppers alive for the whole call and `steppers` is the view the driver
  // works on. The unique_ptr keeps each stepper at a fixed address while the vector grows, so the
  // raw pointers stay valid. Each stepper also holds a reference to its Python model.
  std::vector<std::unique_ptr<python_stepper::PythonStepper>> owned;
  std::vector<ModelStepper*> steppers;
  for (std::size_t k = 0; k < P; ++k) {
    const py::object model = models[k];
    // Tested before the cast below: a failed cast would surface as a RuntimeError without the
    // position of the offending item.
    if (!py::isinstance<Model>(model)) {
      throw py::type_error("models[" + std::to_string(k) + "] is a " +
                           std::string(py::str(py::type::of(model).attr("__name__"))) + ", not an abstract.Model.");
    }
    owned.push_back(std::make_unique<python_stepper::PythonStepper>(model, model.cast<Model&>()));
    steppers.push_back(owned.back().get());
  }

  // One shared N x 6 path or one per point, P x N x 6.
  Array increments = Array::ensure(strain_increments);
  // ensure gives an empty handle, with the Python error cleared, when the conversion fails. None
  // is tested separately because numpy converts it to a scalar nan, which would then be reported
  // as a wrong shape instead of a wrong type.
  if (strain_increments.is_none() || !increments) {
    throw py::type_error("strain_increments must be an N x 6 or points x N x 6 array of numbers.");
  }
  // The number of dimensions alone decides: two mean one path for all points, three mean a path
  // per point, whose first axis must then match the models. With 3 models, (4, 6) and (3, 4, 6)
  // pass while (2, 4, 6) raises ValueError.
  const bool shared = increments.ndim() == 2;
  if (!((shared && increments.shape(1) == 6) ||
        (increments.ndim() == 3 && increments.shape(0) == static_cast<py::ssize_t>(P) && increments.shape(2) == 6))) {
    throw py::value_error("strain_increments must have shape (N, 6) or (" + std::to_string(P) + ", N, 6) for " +
                          std::to_string(P) + " models; got " + driver_arguments::shape_of(increments) + ".");
  }
  // The increment axis is the first of a shared path and the second otherwise: (5, 6) gives n = 5
  // and (3, 4, 6) gives n = 4.
  const Eigen::Index n = increments.shape(shared ? 0 : 1);
  // One m serves the whole batch, since it is the last axis of the states array.
  const Eigen::Index m = BatchDriver::state_size(steppers);
  const unsigned threads = driver_arguments::threads(threads_);

  BatchResult result;
  // pybind11 allocates these arrays without filling them, so their contents come entirely from the
  // driver. They are contiguous in C order: with n = 4, the stress of point 1 after increment 2
  // starts at (1 * 4 + 2) * 6 = 36.
  result.stresses = py::array_t<double>({static_cast<py::ssize_t>(P), static_cast<py::ssize_t>(n), py::ssize_t(6)});
  result.states =
      py::array_t<double>({static_cast<py::ssize_t>(P), static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)});
  // Ctrl-C while the workers run: the calling thread runs the signal handlers now and then.
  const auto check_interrupt = [] {
    // Called while the lock is released, hence the acquire. Python runs signal handlers on its
    // main thread alone; elsewhere the check returns 0. error_already_set takes over the pending
    // exception and must be built with the lock held.
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  // Declared outside the released block because the stored exceptions may own Python objects: they
  // are converted and dropped below, after the lock is back.
  std::vector<BatchDriver::Failure> failures;
  {
    // Holding the lock while waiting for workers that ask for it would deadlock. The scope takes
    // it back at its end, also when integrate throws.
    py::gil_scoped_release release;
    // The stride between the paths of two points is 0 for a shared path, so every point reads the
    // same n x 6 numbers, and n * 6 otherwise: for (3, 4, 6) it is 24 and point 2 starts at 48.
    // The pointers stay valid because `increments` and `result` hold their arrays throughout.
    failures = BatchDriver::integrate(
        steppers, increments.data(), shared ? 0 : n * 6, n, m, result.stresses.mutable_data(),
        result.states.mutable_data(), threads,
        [](const std::function<void()>& point) {
          // Held for the whole of point(), and given back if it throws.
          py::gil_scoped_acquire gil;
          point();
        },
        check_interrupt);
  }
  // Starts as n for each point; the loop then lowers the entries of the failed ones.
  result.completed = py::array_t<Eigen::Index>(static_cast<py::ssize_t>(P));
  std::fill_n(result.completed.mutable_data(), P, n);
  for (BatchDriver::Failure& f : failures) {
    result.completed.mutable_data()[f.point] = f.increment;
    result.failures.push_back({f.point, f.increment, driver_arguments::as_python_exception(f.error)});
    f.error = nullptr;  // released here, with the lock held
  }
  return result;
}

// Gives the class name and the message, as the last line of a traceback does. It calls str on a
// Python object, so the lock must be held.
std::string describe(const py::object& error) {
  return std::string(py::str(py::type::of(error).attr("__name__"))) + ": " + std::string(py::str(error));
}

}  // namespace

// The two classes are registered before integrate_batch so that its generated signature shows
// their Python names. Neither gets a py::init, as integrate_batch is what fills them.
void bind_BatchDriver(py::module_& m) {
  py::class_<BatchFailure>(
      m, "BatchFailure",
      "A material point of a batch that failed, and why.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "In the failures of an integrate_batch result; the other points complete:\n"
      "\n"
      ">>> import numpy as np, abstract_models\n"
      ">>> models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(3)]\n"
      ">>> increments = np.tile([1e-4, -5e-5, -5e-5, 0.0, 0.0, 0.0], (3, 4, 1))      # points x increments x 6\n"
      ">>> increments[1, 2, 0] = np.nan                                                # point 1 fails at increment 2\n"
      ">>> result = abstract_models.integrate_batch(models, increments)\n"
      ">>> [failure] = result.failures\n"
      ">>> failure\n"
      "BatchFailure(point=1, increment=2, error=ValueError: The strain increment Delta_epsilon_tilde = [nan, -5e-05, "
      "-5e-05, 0, 0, 0] is not finite.)\n"
      ">>> print(failure.point, failure.increment, type(failure.error).__name__)\n"
      "1 2 ValueError")
      .def_readonly("point", &BatchFailure::point, "Index of the point (its model) in the batch.")
      .def_readonly("increment", &BatchFailure::increment,
                    "Index of the increment that failed; the increments before it are complete.")
      .def_readonly("error", &BatchFailure::error, "The exception the point raised.")
      .def(
          "__repr__",
          [](const BatchFailure& f) {
            return "BatchFailure(point=" + std::to_string(f.point) + ", increment=" + std::to_string(f.increment) +
                   ", error=" + describe(f.error) + ")";
          },
          "BatchFailure(point, increment, error).");

  py::class_<BatchResult>(
      m, "BatchResult",
      "Result of integrate_batch: stresses (points x N x 6) and states (points x N x m) after "
      "each increment, increments completed by each point, and the failures.\n"
      "\n"
      "Examples\n"
      "--------\n"
      ">>> import numpy as np, abstract_models\n"
      ">>> models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(3)]\n"
      ">>> increments = np.tile([1e-4, -5e-5, -5e-5, 0.0, 0.0, 0.0], (3, 4, 1))      # points x increments x 6\n"
      ">>> increments[1, 2, 0] = np.nan                                                # point 1 fails at increment 2\n"
      ">>> result = abstract_models.integrate_batch(models, increments)\n"
      ">>> result\n"
      "BatchResult(points=3, increments=4, state_variables=1, failed=[1])\n"
      ">>> print(result.ok, result.failed, result.completed, np.isnan(result.stresses[1, 2:]).all())\n"
      "False [1] [4 2 4] True")
      .def_readonly("stresses", &BatchResult::stresses,
                    "Stress after each increment, points x N x 6; NaN from a failed increment on.")
      .def_readonly("states", &BatchResult::states,
                    "State variables after each increment, points x N x m; NaN from a failed increment on.")
      .def_readonly("completed", &BatchResult::completed, "Increments completed by each point (N if it did not fail).")
      .def_property_readonly(
          "failures", [](const BatchResult& r) { return r.failures; },  // copies: each owns its BatchFailure
          "The failed points, by point index (BatchFailure).")
      .def_property_readonly(
          "failed",
          [](const BatchResult& r) {
            // Rebuilt on each access, in the order of `failures`.
            std::vector<std::size_t> points;
            for (const BatchFailure& f : r.failures) points.push_back(f.point);
            return points;
          },
          "Indices of the points that failed.")
      .def_property_readonly(
          "ok", [](const BatchResult& r) { return r.failures.empty(); }, "True when every point completed.")
      .def(
          "__repr__",
          [](const BatchResult& r) {
            std::ostringstream out;
            out << "BatchResult(points=" << r.stresses.shape(0) << ", increments=" << r.stresses.shape(1)
                << ", state_variables=" << r.states.shape(2) << ", failed=[";
            // The comma goes before each item but the first: failures at points 1 and 4 print as
            // [1, 4].
            for (std::size_t i = 0; i < r.failures.size(); ++i) out << (i ? ", " : "") << r.failures[i].point;
            out << "])";
            return out.str();
          },
          "BatchResult(points, increments, state variables, failed points).");

  // No call guard releases the lock here: the function needs it for its arguments and its result,
  // and releases it itself around the integration.
  m.def("integrate_batch", &integrate_batch, py::arg("models"), py::arg("strain_increments"),
        py::arg("threads") = py::none(),
        "Integrates many material points at once: models is a sequence of distinct models (one per point, all "
        "with the same number m of state variables) and strain_increments either one N x 6 path shared by every "
        "point or a points x N x 6 array, rows being Voigt strain increments (engineering shear strains). "
        "Returns a BatchResult with the stresses (points x N x 6) and states (points x N x m) after each "
        "increment.\n\n"
        "Native models (abstract_models.ModifiedCamClay, VonMises, CompiledModel) are spread over `threads` "
        "worker threads (default: one per CPU the process may run on) with the interpreter lock released. "
        "Models whose functions are "
        "Python methods (Python subclasses of abstract.Elastoplastic) need the lock: they run one at a time on the "
        "calling thread, next to the native points. A point that raises stops nothing else: "
        "result.failures says which point failed, at which increment and with which exception, and the other "
        "points are complete. KeyboardInterrupt (Ctrl-C) stops the whole batch between increments; a compiled "
        "function that never returns cannot be interrupted (native code is not preempted), and the call waits "
        "for it. Each model is left in its final state "
        "(a failed one in the state before the increment that failed). The numbers do not depend on the number "
        "of threads.\n"
        "\n"
        "Examples\n"
        "--------\n"
        "Three perfectly plastic points on one path: each ends with q at its own yield stress:\n"
        "\n"
        ">>> import numpy as np, abstract_models\n"
        ">>> models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=s, H=0.0) for s in (100.0, 200.0, 300.0)]\n"
        ">>> path = np.tile([1e-3, -5e-4, -5e-4, 0.0, 0.0, 0.0], (5, 1))\n"
        ">>> result = abstract_models.integrate_batch(models, path, threads=2)\n"
        ">>> result\n"
        "BatchResult(points=3, increments=5, state_variables=1, failed=[])\n"
        ">>> print((result.stresses[:, -1, 0] - result.stresses[:, -1, 1]).round(6), result.ok)\n"
        "[100. 200. 300.] True");
}

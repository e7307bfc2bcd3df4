// Timing helpers of the benchmarks (benchmarks/timing.py builds this module against the
// installed core): the cost of the Python callbacks through the function table the integration
// uses, and the time spent inside each entry of that table along a path. Not part of the library.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Elastoplastic.hpp"
#include "PathDriver.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The returned map owns nothing: it points into the buffer of `increments`, which the caller has
// to keep alive while the map is in use. Array converts other number types to double and lays the
// values out row by row without gaps, as the bare data pointer requires.
Eigen::Map<const PathMatrix> as_path(const py::object& strain_increments, Array& increments) {
  increments = Array::ensure(strain_increments);
  // A failed conversion leaves a null array, so that is tested before the shape is read. The
  // number of dimensions is tested before shape(1), which a flat array of six numbers does not
  // have; such input is refused, while 0 x 6 passes.
  if (!increments || increments.ndim() != 2 || increments.shape(1) != 6) {
    throw py::value_error("strain_increments must be an N x 6 array of numbers.");
  }
  return Eigen::Map<const PathMatrix>(increments.data(), increments.shape(0), 6);
}

double time_compute_f_calls(Elastoplastic& model, const Matrix3d& sigma_prime, const VectorXd& state, long calls) {
  const auto start = std::chrono::steady_clock::now();
  volatile double sink = 0.0;  // keeps every call observable
  for (long k = 0; k < calls; ++k) sink = sink + model.functions.compute_f(sigma_prime, state);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Time spent inside the six entries of the model's function table. The entries do not call
// one another through the table, so their times add up without overlap.
struct TableClock {
  std::int64_t calls = 0;
  std::int64_t ns = 0;
};

// Takes `inner` by value, so an entry can be replaced by a wrapper around its own former content
// without calling itself. The clock is held by reference and has to outlive the wrapper; its
// counters are plain integers, so wrapped entries must not run on several threads at once.
template <typename R, typename... A>
std::function<R(A...)> timed(std::function<R(A...)> inner, TableClock& clock) {
  return [inner = std::move(inner), &clock](A... args) -> R {
    // The reading is taken in a destructor, so the result of `inner` is returned directly and a
    // call that throws is counted too.
    struct Stop {
      TableClock& clock;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      ~Stop() {
        ++clock.calls;
        clock.ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      }
    } stop{clock};
    return inner(std::forward<A>(args)...);
  };
}

py::dict time_function_table(Elastoplastic& model, const py::object& strain_increments) {
  Array holder;
  const Eigen::Map<const PathMatrix> path = as_path(strain_increments, holder);
  TableClock clock;
  const ModelFunctions original = model.functions;
  ModelFunctions& f = model.functions;
  f.compute_f = timed(f.compute_f, clock);
  f.compute_elastic_increment = timed(f.compute_elastic_increment, clock);
  f.compute_D_e = timed(f.compute_D_e, clock);
  f.compute_derivatives = timed(f.compute_derivatives, clock);
  f.compute_plastic_increment = timed(f.compute_plastic_increment, clock);
  f.check_yield_surface_drift = timed(f.check_yield_surface_drift, clock);
  // Puts the table back on return and also when the integration throws. Being declared after
  // `clock` and `original`, it is destroyed first, so the wrappers leave the table while the clock
  // they refer to still exists.
  struct Restore {
    ModelFunctions& table;
    const ModelFunctions& original;
    ~Restore() { table = original; }
  } restore{f, original};

  PathMatrix stresses;
  StateMatrix states;
  const auto start = std::chrono::steady_clock::now();
  PathDriver::integrate(model, path, stresses, states);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  py::dict result;
  result["seconds"] = seconds;
  // For example, 2,500,000 ns give 0.0025 s. The rest of `seconds` is the driver's own work plus
  // the overhead of the wrappers.
  result["inside_seconds"] = clock.ns * 1e-9;
  result["calls"] = clock.calls;
  return result;
}

}  // namespace

PYBIND11_MODULE(abstract_timing, m) {
  m.doc() = "Timing helpers of the benchmarks.";
  // The functions below take a model type that this module does not register itself, so the module
  // that does is loaded first; otherwise the argument could not be converted.
  py::module_::import("abstract");
  m.def("time_compute_f_calls", &time_compute_f_calls, py::arg("model"), py::arg("sigma_prime"), py::arg("state"),
        py::arg("calls"),
        "Calls model.compute_f(sigma_prime, state) the given number of times through the function table the "
        "integration uses and returns the seconds taken: for a Python model, the cost of the callbacks.");
  m.def("time_function_table", &time_function_table, py::arg("model"), py::arg("strain_increments"),
        "Runs the path driver with a clock around every entry of the model's function table (yield function, "
        "elastic and plastic increments, stiffness, derivatives, drift correction) and returns a dict with the "
        "total 'seconds', the 'inside_seconds' spent in the entries and their number of 'calls'. The model is "
        "left in the final state and its table as it was.");
}

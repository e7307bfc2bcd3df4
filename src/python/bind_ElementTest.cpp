/*
 * Turns Python arguments into loading programs, runs them on material models and hands the
 * recorded paths back as numpy arrays. A stage list goes through make_stage into a StageProgram, a
 * table of rows through from_rows into a RowProgram, and both are held by the same Program
 * wrapper. run_element_test drives one model with a MixedControlDriver, run_element_tests many
 * through an ElementTestBatch, and to_python converts each record and failure into an
 * ElementTestResult. Input is checked while the interpreter lock is held, the lock is released for
 * native work, and it must be held again before results are built.
 */
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ElementTestBatch.hpp"
#include "InterruptHook.hpp"
#include "DriverArguments.hpp"
#include "MixedControlDriver.hpp"
#include "PythonStepper.hpp"
#include "RowProgram.hpp"
#include "StageProgram.hpp"
#include "models_bindings.hpp"

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Stage = StageProgram::Stage;

// A loading program as Python holds it: the description, copied for every run.
struct Program {
  // Shared and const: run_element_test clones it before driving, while run_element_tests hands the
  // batch a plain pointer to it, so the Python object has to stay alive during a batch.
  std::shared_ptr<const LoadingProgram> program;
};

// One element test's rows and, when it failed, where and why.
struct ElementTestResult {
  // One row per recorded point, row 0 being the start, so a path of 20 increments has 21 rows.
  py::array_t<double> strain, stress, state;
  // stage has one entry per row, but iterations and subincrements have one per increment and are
  // therefore one shorter than the other arrays.
  py::array_t<int> stage, iterations, subincrements;
  // Stays an empty dict when the record carries no diagnostics.
  py::dict diagnostics;
  // Zero means that the test completed; the repr uses the value as a flag, so a real failure must
  // never be stored as 0.
  Eigen::Index failed_increment = 0;
  std::string reason;
  // Starts as None and is replaced in to_python when the failure holds an exception. Being a
  // Python object, it ties making and destroying a result to the interpreter lock.
  py::object error = py::none();
  bool beyond_strength = false;
};

}  // namespace

ABSTRACT_INITIALISED_CASTER(Program)
ABSTRACT_INITIALISED_CASTER(ElementTestResult)

namespace {

// A float array of the given shape (-1: any), finite unless `nan_allowed`; ValueError naming it.
Array checked(const py::object& value, const char* name, std::vector<py::ssize_t> shape, const std::string& expected,
              bool nan_allowed = false) {
  // ensure returns an empty handle and clears the Python error when the conversion fails, so the
  // failure shows up in the test below and not as an exception here.
  Array a = Array::ensure(value);
  // None needs its own test because numpy converts it to a float NaN, which would otherwise be
  // reported as a wrong shape and not as a wrong type.
  if (value.is_none() || !a) throw py::type_error(std::string(name) + " must be " + expected + " of numbers.");
  bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
  // The dimension count is compared first and the loop stops once ok is false, so a.shape(k) is
  // never asked for an axis the array lacks. A negative entry in shape accepts any length on that
  // axis.
  for (std::size_t k = 0; ok && k < shape.size(); ++k) ok = shape[k] < 0 || a.shape(k) == shape[k];
  if (!ok)
    throw py::value_error(std::string(name) + " must have shape " + expected + "; got " +
                          driver_arguments::shape_of(a) + ".");
  // The c_style flag makes the data contiguous and row-major, which allows one flat loop. The
  // entry number in the message is that flat index: in a (20, 6) array, entry 13 is row 2, column
  // 1.
  const double* d = a.data();
  for (py::ssize_t i = 0; i < a.size(); ++i) {
    // nan_allowed lets NaN through but not infinity, which is refused in both modes.
    if (!std::isfinite(d[i]) && !(nan_allowed && std::isnan(d[i]))) {
      throw py::value_error(std::string(name) + " must be finite; entry " + std::to_string(i) + " is " +
                            std::to_string(d[i]) + ".");
    }
  }
  return a;
}

// Builds one stage from loosely typed Python values. The width k of directions is settled first,
// since the shapes demanded of constraints, start and end follow from it. Errors name the argument
// only; the LoadingProgram constructor adds the index of the stage.
Stage make_stage(long n_steps, const py::object& directions, const py::object& constraints, const py::object& start,
                 const py::object& end, const py::object& strain_increment, int strain_component, double strain_target,
                 const py::object& strain_direction) {
  if (n_steps < 1) throw py::value_error("n_steps must be at least 1; got " + std::to_string(n_steps) + ".");
  Stage stage;
  stage.n_steps = n_steps;
  // The column count is left free here because k is not known yet; the upper limit of 6 is tested
  // separately just below.
  const Array A = checked(directions, "directions", {6, -1}, "(6, k) with k <= 6");
  const Eigen::Index k = A.shape(1);
  // Only the upper bound is tested, so k = 0 passes this point and then asks for constraints of
  // shape (0, 6) and empty start and end.
  if (k > 6)
    throw py::value_error("directions must have shape (6, k) with k <= 6; got " + driver_arguments::shape_of(A) + ".");
  const Array C = checked(constraints, "constraints", {k, 6}, "(" + std::to_string(k) + ", 6)");
  // start is the one argument where NaN has a meaning: take the value the stress has reached when
  // the stage begins. end must be finite throughout.
  const Array s = checked(start, "start", {k}, "(" + std::to_string(k) + ",)", true);
  const Array e = checked(end, "end", {k}, "(" + std::to_string(k) + ",)");
  // The matrices are sized before the loops write to them, and are then filled index by index, so
  // the row-major order of the numpy data need not match the storage order of the Eigen matrices.
  stage.A.resize(6, k);
  stage.C.resize(k, 6);
  stage.start_value.resize(k);
  stage.start_from_stress.resize(k);
  stage.end_value.resize(k);
  for (Eigen::Index i = 0; i < 6; ++i) {
    for (Eigen::Index j = 0; j < k; ++j) stage.A(i, j) = A.at(i, j);
  }
  for (Eigen::Index j = 0; j < k; ++j) {
    for (Eigen::Index i = 0; i < 6; ++i) stage.C(j, i) = C.at(j, i);
    // NaN is split into a flag and a harmless value so that it cannot spread into later
    // arithmetic. A start of (NaN, 100) becomes start_from_stress (true, false) and start_value
    // (0, 100).
    stage.start_from_stress(j) = std::isnan(s.at(j));
    stage.start_value(j) = stage.start_from_stress(j) ? 0.0 : s.at(j);
    stage.end_value(j) = e.at(j);
  }
  // -1 is the one negative value accepted, and it means that no component is driven. 0 to 5 index
  // the six strain components.
  if (strain_component < -1 || strain_component > 5) {
    throw py::value_error("strain_component must be -1 (none) or 0 to 5; got " + std::to_string(strain_component) +
                          ".");
  }
  // Driving a component takes precedence: strain_increment is then neither checked nor used. With
  // -1 it is the other way round, and strain_target and strain_direction are not looked at, so
  // they may hold anything of the right type.
  if (strain_component >= 0) {
    if (!std::isfinite(strain_target)) throw py::value_error("strain_target must be finite.");
    const Array d = checked(strain_direction, "strain_direction", {6}, "(6,)");
    stage.strain_component = strain_component;
    stage.strain_target = strain_target;
    // checked has already guaranteed six contiguous doubles, which is what the fixed-size map
    // reads.
    stage.strain_direction = Eigen::Map<const Vector6d>(d.data());
  } else if (!strain_increment.is_none()) {
    // Reached only when no component is driven and an increment was given; with None the stage
    // keeps the value it was constructed with.
    const Array d = checked(strain_increment, "strain_increment", {6}, "(6,)");
    stage.strain_increment = Eigen::Map<const Vector6d>(d.data());
  }
  return stage;
}

// Copies a finished or failed run into numpy arrays that no longer depend on the record. It
// creates Python objects, so the interpreter lock must be held; both callers use it after their
// released scope has closed.
ElementTestResult to_python(const PathRecord& record, const PathFailure& failure) {
  ElementTestResult r;
  // rows counts the start row too, and m is the number of state variables, the width of the state
  // array.
  const py::ssize_t rows = record.rows(), m = record.state_size;
  r.strain = py::array_t<double>({rows, py::ssize_t(6)});
  r.stress = py::array_t<double>({rows, py::ssize_t(6)});
  r.state = py::array_t<double>({rows, m});
  // The record's flat sequences are copied straight into C-ordered arrays, so they have to hold
  // one row after another: component 1 of row 2 lands at flat position 2 * 6 + 1 = 13. Each
  // sequence must also have no more entries than its array.
  std::copy(record.strain.begin(), record.strain.end(), r.strain.mutable_data());
  std::copy(record.stress.begin(), record.stress.end(), r.stress.mutable_data());
  std::copy(record.state.begin(), record.state.end(), r.state.mutable_data());
  r.stage = py::array_t<int>(rows);
  std::copy(record.stage.begin(), record.stage.end(), r.stage.mutable_data());
  // The start row has no increment behind it, hence one entry fewer: 21 rows give 20 counts. This
  // relies on the record holding at least the start row.
  r.iterations = py::array_t<int>(rows - 1);
  std::copy(record.iterations.begin(), record.iterations.end(), r.iterations.mutable_data());
  r.subincrements = py::array_t<int>(rows - 1);
  std::copy(record.subincrements.begin(), record.subincrements.end(), r.subincrements.mutable_data());
  if (record.has_diagnostics) {
    const DiagnosticColumns c = record.diagnostic_columns();
    // Only the type of the third argument matters, not its value: it fixes the dtype of the numpy
    // column, so that flags arrive as bool and counts as integers whatever the container in c
    // holds.
    const auto column = [&](const char* name, const auto& values, auto type) {
      py::array_t<decltype(type)> a(static_cast<py::ssize_t>(values.size()));
      std::copy(values.begin(), values.end(), a.mutable_data());
      r.diagnostics[name] = a;
    };
    column("alpha", c.alpha, double());
    column("plastic", c.plastic, bool());
    column("unload_reload", c.unload_reload, bool());
    column("pegasus_iterations", c.pegasus_iterations, long());
    column("substeps_accepted", c.substeps_accepted, long());
    column("substeps_rejected", c.substeps_rejected, long());
    column("drift_iterations", c.drift_iterations, long());
  }
  // The number is 1-based: after five completed increments a failure in the next one is reported
  // as 6, next to arrays of six rows.
  r.failed_increment = failure.step();
  r.reason = failure.reason;
  r.beyond_strength = failure.beyond_strength;
  // Without a stored exception error remains None, and reason has to explain the failure.
  if (failure.error) r.error = driver_arguments::as_python_exception(failure.error);
  return r;
}

// Gathers the solver options that the single and the batch entry points share, so that both treat
// the same arguments alike.
MixedControlSettings settings_of(double rtol, long max_iterations, const std::optional<double>& tolerance) {
  MixedControlSettings s;
  s.rtol = rtol;
  // Narrows long to int without wrapping. A request of 5,000,000,000 becomes 1,000,000, while 30
  // stays 30; zero and ordinary negative values also pass unchanged, so this is no check that the
  // limit is positive.
  s.max_iterations = static_cast<int>(std::clamp<long>(max_iterations, std::numeric_limits<int>::min(), 1'000'000));
  // An absent tolerance, None in Python, switches the splitting off and leaves
  // subincrement_tolerance at its default.
  s.subincrements = tolerance.has_value();
  if (tolerance) s.subincrement_tolerance = *tolerance;
  return s;
}

// Returns a reference into the Python object, which must therefore outlive its use. The explicit
// type test gives a message with the argument's name, such as models[3], in place of pybind11's
// general cast error.
Model& model_of(const py::handle& model, const std::string& name) {
  if (!py::isinstance<Model>(model)) {
    throw py::type_error(name + " is a " + py::str(py::type::of(model).attr("__name__")).cast<std::string>() +
                         ", not an abstract.Model.");
  }
  return model.cast<Model&>();
}

// Runs one test on the calling thread. Arguments are checked first, then the driver fills record
// and failure, and only after the lock is held again are progress and the result handled.
ElementTestResult run_element_test(const py::object& model, const Program& program, double rtol, long max_iterations,
                                   std::optional<double> subincrement_tolerance, const py::object& progress) {
  Model& native = model_of(model, "model");
  driver_arguments::progress(progress);
  const MixedControlSettings settings = settings_of(rtol, max_iterations, subincrement_tolerance);
  // The Python program is const and may serve several runs, so the driver works on a clone made
  // for this run.
  const std::unique_ptr<LoadingProgram> copy = program.program->clone();
  const Eigen::Index n = copy->size();
  python_stepper::PythonStepper stepper(model, native);
  // Links the hook, which stores the current increment, to the progress callback, which reads it.
  // It is declared before the ticker because the callback captures it by reference.
  std::atomic<Eigen::Index> done{0};
  python_stepper::Ticker ticker;
  // Without a progress function the ticker stays default-constructed, but it is still called
  // below, since it is also the way Ctrl-C gets noticed.
  if (!progress.is_none()) {
    ticker = python_stepper::Ticker([&] { progress(done.load()); }, std::chrono::milliseconds(100));
  }
  // The index is stored before the tick so that a report made by this very tick shows the current
  // increment. As i counts from 0, it equals the number of increments already done.
  const PointDriver::Hook hook = [&](Eigen::Index i) {
    done = i;
    ticker();
    return true;
  };
  PathRecord record;
  PathFailure failure;
  // The driver also receives the ticker as a callback of its own, so interrupts and progress do
  // not have to wait for the per-increment hook.
  MixedControlDriver driver(stepper, settings, [&] { ticker(); });
  // A model that runs natively can do without the interpreter lock, which lets other Python
  // threads proceed. A model written in Python is called back during the run and so keeps the
  // lock.
  if (stepper.runs_natively()) {
    py::gil_scoped_release release;
    // The model's own long loops too (a solve of many substeps) see Ctrl-C through the ticker.
    const std::function<void()> check = [&] { ticker(); };
    // check is declared first and so outlives thread_check. Both are destroyed before the lock is
    // taken back, as release was declared before them.
    const InterruptHook::ThreadCheck thread_check(check);
    driver.run(*copy, record, failure, hook);
  } else {
    driver.run(*copy, record, failure, hook);
  }
  // The ticker reports only now and then and may have skipped the end, so the final count is given
  // directly: all n increments on success, or the index of the failing one otherwise.
  if (!progress.is_none()) progress(failure.failed() ? failure.increment : n);
  return to_python(record, failure);
}

// Runs pairs of models and programs as one batch. Everything that touches Python arguments happens
// before the lock is released, so a bad entry raises before any test has started.
std::vector<ElementTestResult> run_element_tests(const py::sequence& models, const py::sequence& programs, double rtol,
                                                 long max_iterations, std::optional<double> subincrement_tolerance,
                                                 const py::object& threads_, const py::object& progress) {
  const unsigned threads = driver_arguments::threads(threads_);
  driver_arguments::progress(progress);
  // owned keeps the steppers alive while steppers and copies hold bare pointers. It is declared
  // before the batch and hence destroyed after it; shortening its life would leave the batch with
  // dangling pointers.
  std::vector<std::unique_ptr<python_stepper::PythonStepper>> owned;
  std::vector<ModelStepper*> steppers;
  std::vector<const LoadingProgram*> copies;
  for (std::size_t k = 0; k < models.size(); ++k) {
    const py::object model = models[k];
    Model& native = model_of(model, "models[" + std::to_string(k) + "]");
    // Each stepper is allocated on its own, so the pointer taken from it on the next line stays
    // valid when owned grows.
    owned.push_back(std::make_unique<python_stepper::PythonStepper>(model, native));
    steppers.push_back(owned.back().get());
  }
  for (std::size_t k = 0; k < programs.size(); ++k) {
    const py::object program = programs[k];
    if (!py::isinstance<Program>(program)) {
      throw py::type_error("programs[" + std::to_string(k) + "] is a " +
                           py::str(py::type::of(program).attr("__name__")).cast<std::string>() +
                           ", not an abstract_models.LoadingProgram.");
    }
    // No clone is made here: the pointer leads to the program inside the Python object. The same
    // object may be listed more than once, which then gives equal pointers to const data.
    copies.push_back(program.cast<const Program&>().program.get());
  }
  ElementTestBatch batch(std::move(steppers), copies, settings_of(rtol, max_iterations, subincrement_tolerance));
  // Declared after the batch because its callback reads batch.finished() through a reference.
  python_stepper::Ticker ticker;
  if (!progress.is_none()) {
    ticker = python_stepper::Ticker([&] { progress(batch.finished()); }, std::chrono::milliseconds(100));
  }
  {
    // The lock is released for the whole batch, and the inner braces end that state before any
    // result is built.
    py::gil_scoped_release release;
    batch.run(
        threads,
        [](const std::function<void()>& test) {
          // Takes the lock back just for the test handed to this wrapper, which is how tests of
          // Python-class models can call into the interpreter while the batch as a whole runs
          // without it.
          py::gil_scoped_acquire gil;
          test();
        },
        [&] { ticker.tick(); });
  }
  std::vector<ElementTestResult> results;
  // Records and failures are read by the same index, so results follow the order of the input and
  // not the order in which the tests finished.
  for (std::size_t k = 0; k < batch.size(); ++k) results.push_back(to_python(batch.records()[k], batch.failures()[k]));
  if (!progress.is_none()) progress(batch.size());
  return results;
}

}  // namespace

// The classes are registered before the two functions because pybind11 writes signatures at
// definition time, and an unregistered type would appear there under its C++ name.
void bind_ElementTest(py::module_& m) {
  py::class_<Program>(
      m, "LoadingProgram",
      "A mixed-control loading program for run_element_test: a list of stages (LoadingProgram(stages)) "
      "or increments given row by row (LoadingProgram.from_rows). Checked when made; each run works on "
      "its own copy.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "Row by row: a triaxial compression (the axial strain prescribed, the other stresses held), checked\n"
      "when made:\n"
      "\n"
      ">>> import numpy as np, abstract_models\n"
      ">>> rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (20, 1))\n"
      ">>> program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (20, 1)))\n"
      ">>> program.n_increments\n"
      "20\n"
      ">>> abstract_models.LoadingProgram.from_rows(rows, np.ones((19, 6), dtype=bool))\n"
      "Traceback (most recent call last):\n"
      "ValueError: stress_controlled must have shape (20, 6).")
      .def(py::init([](const py::sequence& stages) {
             std::vector<Stage> list;
             for (std::size_t i = 0; i < stages.size(); ++i) {
               // Stages are read by attribute, so any object that has these names will do; no
               // particular Python class is required.
               const py::object s = stages[i];
               try {
                 list.push_back(make_stage(s.attr("n_steps").cast<long>(), s.attr("directions"), s.attr("constraints"),
                                           s.attr("start"), s.attr("end"), s.attr("strain_increment"),
                                           s.attr("strain_component").cast<int>(),
                                           s.attr("strain_target").cast<double>(), s.attr("strain_direction")));
               } catch (py::error_already_set& e) {
                 // Only the error types that point to a badly formed stage are reworded. Others,
                 // such as KeyboardInterrupt raised inside a property, pass on untouched.
                 if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(PyExc_AttributeError))
                   throw;
                 const std::string what = e.what();
                 // A missing attribute means that the object is not a stage, hence a TypeError: a
                 // second stage without end gives a message starting with stages[1]. The other two
                 // types both leave as ValueError.
                 if (e.matches(PyExc_AttributeError))
                   throw py::type_error("stages[" + std::to_string(i) + "]: " + what);
                 throw py::value_error("stages[" + std::to_string(i) + "]: " + what);
               } catch (const py::builtin_exception& e) {
                 // Catches what make_stage and the casts throw from C++, including the type_error
                 // from checked, so None for end in the first stage surfaces as a ValueError
                 // starting with stages[0].
                 throw py::value_error("stages[" + std::to_string(i) + "]: " + e.what());
               }
             }
             try {
               return Program{std::make_shared<StageProgram>(std::move(list))};
             } catch (const std::invalid_argument& e) {
               // What StageProgram refuses is passed on without a stage index, because the list is
               // judged after the loop has ended.
               throw py::value_error(e.what());
             }
           }),
           py::arg("stages"),
           "stages: a sequence of objects with the attributes n_steps (int >= 1); directions ((6, k) strain "
           "directions of the k <= 6 unknowns); constraints ((k, 6): the stress combinations prescribed); start "
           "((k,) their values at the start of the stage, NaN for the value the stress has reached there); end ((k,) "
           "their values at its end, reached on a straight line in equal steps); strain_increment ((6,) known strain "
           "per step, or None for zero); strain_component (-1, or 0..5 to drive that strain component to "
           "strain_target along strain_direction (6,), scaled so that the component gets there and not zero at it, in "
           "equal steps, in place of strain_increment). At most 10,000,000 increments in all.")
      .def_static(
          "from_rows",
          [](const py::object& values, const py::object& stress_controlled) {
            const Array v = checked(values, "increments", {-1, 6}, "(N, 6)");
            // Flags only: a string such as "no" or a number would be read as true.
            const py::array flags_given = py::array::ensure(stress_controlled);
            // The dtype is tested on the array as numpy itself would build it, before any
            // conversion to bool. A list of True and False has kind 'b' and passes; [1, 0] has
            // kind 'i' and is refused.
            if (!flags_given || flags_given.dtype().kind() != 'b') {
              throw py::type_error("stress_controlled must be an array of booleans (True or False); got " +
                                   py::repr(stress_controlled).cast<std::string>() + ".");
            }
            // Converted once more to get contiguous row-major flags. A transposed or sliced mask
            // would otherwise be read in an order that does not match the increments.
            const py::array_t<bool, py::array::c_style | py::array::forcecast> mask =
                py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(stress_controlled);
            // The number of dimensions is tested before the lengths, because asking a
            // one-dimensional array for shape(1) would raise an index error in place of this
            // message.
            if (!mask || mask.ndim() != 2 || mask.shape(0) != v.shape(0) || mask.shape(1) != 6) {
              throw py::value_error("stress_controlled must have shape (" + std::to_string(v.shape(0)) + ", 6).");
            }
            // An array of shape (0, 6) satisfies the free row count above, so an empty program has
            // to be refused here.
            if (v.shape(0) < 1) throw py::value_error("increments must have at least one row.");
            // Data and flags are copied, so changing the numpy arrays later does not alter the
            // program. Both use the same layout, with component i of row n at position 6n + i.
            std::vector<double> data(v.data(), v.data() + v.size());
            std::vector<bool> flags(mask.data(), mask.data() + mask.size());
            return Program{std::make_shared<RowProgram>(std::move(data), std::move(flags))};
          },
          py::arg("increments"), py::arg("stress_controlled"),
          "Row n of increments (N x 6) holds the strain increment of each strain-controlled component and the "
          "stress increment of each stress-controlled one (stress_controlled, N x 6 booleans). Prescribed stresses "
          "are tracked as absolute values; a component that switches to stress control starts from its stress.")
      .def_property_readonly(
          "n_increments", [](const Program& p) { return p.program->size(); }, "Number of increments.");

  py::class_<ElementTestResult>(
      m, "ElementTestResult",
      "What run_element_test gives: the rows of the path (row 0 the start, row n the end "
      "of increment n) and, for a failed test, where and why.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "A stress-controlled test past the strength of a perfectly plastic model stops at the increment that\n"
      "cannot be reached (q = 250 at most):\n"
      "\n"
      ">>> import numpy as np, abstract_models\n"
      ">>> rows = np.tile([50.0, 0.0, 0.0, 0.0, 0.0, 0.0], (8, 1))               # axial stress up by 50 a step\n"
      ">>> program = abstract_models.LoadingProgram.from_rows(rows, np.ones((8, 6), dtype=bool))\n"
      ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)\n"
      ">>> result = abstract_models.run_element_test(model, program)\n"
      ">>> result\n"
      "ElementTestResult(increments=5, failed at increment 6)\n"
      ">>> print(result.failed_increment, result.beyond_strength, result.stress[-1, 0], result.error)\n"
      "6 True 250.0 None\n"
      ">>> print(result.reason)\n"
      "the target lies beyond the model's strength: along this path the prescribed stresses stop growing before they "
      "reach it")
      .def_property_readonly(
          "strain", [](const ElementTestResult& r) { return r.strain; },
          "Accumulated strain, rows x 6 (engineering shear strains).")
      .def_property_readonly(
          "stress", [](const ElementTestResult& r) { return r.stress; }, "Effective stress, rows x 6.")
      .def_property_readonly(
          "state", [](const ElementTestResult& r) { return r.state; }, "State variables, rows x m.")
      .def_property_readonly(
          "stage", [](const ElementTestResult& r) { return r.stage; },
          "Per row: the stage of the increment that ended there (-1 for row 0).")
      .def_property_readonly(
          "iterations", [](const ElementTestResult& r) { return r.iterations; },
          "Per increment: the model solves it took.")
      .def_property_readonly(
          "subincrements", [](const ElementTestResult& r) { return r.subincrements; },
          "Per increment: the accepted sub-increments.")
      .def_property_readonly(
          "diagnostics", [](const ElementTestResult& r) { return r.diagnostics; },
          "Per row (row 0: alpha NaN, counts 0, flags false), what the accepted solves of the "
          "increment did: alpha (elastic fraction of its first solve), plastic, unload_reload, "
          "pegasus_iterations, substeps_accepted, substeps_rejected, drift_iterations. Empty when "
          "the model does not report its solves.")
      .def_property_readonly(
          "failed_increment", [](const ElementTestResult& r) { return r.failed_increment; },
          "The increment that failed (1-based), or 0 when the test completed.")
      .def_property_readonly(
          "reason", [](const ElementTestResult& r) { return r.reason; },
          "Why the failed increment could not be followed (empty when the model raised).")
      .def_property_readonly(
          "error", [](const ElementTestResult& r) { return r.error; },
          "The exception the model raised in the failed increment, or None.")
      .def_property_readonly(
          "beyond_strength", [](const ElementTestResult& r) { return r.beyond_strength; },
          "True when the failed increment's target lies beyond what the model can carry.")
      .def(
          "__repr__",
          [](const ElementTestResult& r) {
            // The start row is taken off the count: six rows with failed_increment 6 print as
            // increments=5, failed at increment 6. A completed test, with 0 there, leaves the
            // middle part out.
            return "ElementTestResult(increments=" + std::to_string(r.stress.shape(0) - 1) +
                   (r.failed_increment ? ", failed at increment " + std::to_string(r.failed_increment)
                                       : std::string()) +
                   ")";
          },
          "ElementTestResult(increments done, the failed increment).");

  // Options after program must be named. The default tolerance turns splitting on, so leaving the
  // argument out differs from passing None.
  m.def("run_element_test", &run_element_test, py::arg("model"), py::arg("program"), py::kw_only(),
        py::arg("rtol") = 1e-10, py::arg("max_iterations") = 30, py::arg("subincrement_tolerance") = 1e-5,
        py::arg("progress") = py::none(),
        "Drives model along program (a LoadingProgram) from its current stress and state, each increment "
        "strain- or stress-controlled: the unknown strains by Newton's method on the tangent of the integrated "
        "increment until the prescribed stresses hold to rtol times the largest stress component (at most "
        "max_iterations per increment), mixed-control increments split into sub-increments to "
        "subincrement_tolerance (None: never split). Returns an ElementTestResult. An increment that cannot be "
        "followed or in which the model raises ValueError, RuntimeError or ArithmeticError ends the test: the "
        "result says which and why, with the rows before it. The model is left in the last converged state. "
        "Native and compiled models run with the interpreter lock released; progress(done) is called now and "
        "then with the increments done. Ctrl-C raises KeyboardInterrupt between model solves; a compiled "
        "function that never returns cannot be interrupted (native code is not preempted): the call waits for it.\n"
        "\n"
        "Examples\n"
        "--------\n"
        "A triaxial compression: the axial stress grows by E eps_a, then q stays at sigma_y:\n"
        "\n"
        ">>> import numpy as np, abstract_models\n"
        ">>> rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (20, 1))          # axial strain; lateral stresses held\n"
        ">>> program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (20, 1)))\n"
        ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)\n"
        ">>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])\n"
        ">>> result = abstract_models.run_element_test(model, program)\n"
        ">>> print(result.stress.shape, round(result.stress[5, 0], 6), 100.0 + 2e5 * 5e-4)\n"
        "(21, 6) 200.0 200.0\n"
        ">>> print(round(result.stress[-1, 0] - result.stress[-1, 1], 6), len(result.iterations))\n"
        "250.0 20");
  // The shared options carry the same defaults as run_element_test; keep the two in step, or a
  // batch would give other results than single runs.
  m.def("run_element_tests", &run_element_tests, py::arg("models"), py::arg("programs"), py::kw_only(),
        py::arg("rtol") = 1e-10, py::arg("max_iterations") = 30, py::arg("subincrement_tolerance") = 1e-5,
        py::arg("threads") = py::none(), py::arg("progress") = py::none(),
        "run_element_test on many (model, program) pairs at once: models a sequence of distinct models, programs "
        "as many LoadingPrograms. Tests of native and compiled models are spread over `threads` worker threads "
        "(default: one per CPU the process may run on, its affinity) with the interpreter lock released; tests "
        "of Python-class models run one at a time on the calling thread. A failing test is recorded in its own result "
        "(failed_increment, reason, "
        "error) while the others complete; the results do not depend on the number of threads. Returns the "
        "list of ElementTestResult in the order of the input; progress(done) is called now and then with the "
        "number of tests done. Ctrl-C stops every test between its model solves and raises KeyboardInterrupt; a "
        "compiled function that never returns cannot be interrupted, and the call waits for it.\n"
        "\n"
        "Examples\n"
        "--------\n"
        "Two stiffnesses on one program, elastic: the axial stress is E eps_a:\n"
        "\n"
        ">>> import numpy as np, abstract_models\n"
        ">>> rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (5, 1))\n"
        ">>> program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (5, 1)))\n"
        ">>> models = [abstract_models.VonMises(E=E, nu=0.3, sigma_y=1e3, H=0.0) for E in (1e5, 2e5)]\n"
        ">>> results = abstract_models.run_element_tests(models, [program, program], threads=2)\n"
        ">>> print([round(float(r.stress[-1, 0]), 6) for r in results], [E * 5e-4 for E in (1e5, 2e5)])\n"
        "[50.0, 100.0] [50.0, 100.0]");
}

/*
 * Exposes a batch of material points to Python and keeps the work at the language boundary in one
 * place. Construction wraps each Python model in a stepper and hands raw pointers to those
 * steppers to the batch. A call to solve or tangent converts and checks its arguments, picks or
 * allocates its outputs, and only then enters run(), which decides whether the interpreter lock is
 * released and turns a failed point into a Python exception. The arrays carry the data between
 * calls: the results of solve are passed back in by the caller as arguments of tangent.
 */
#include <Eigen/Core>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "DriverArguments.hpp"
#include "MaterialPointBatch.hpp"
#include "PythonStepper.hpp"
#include "models_bindings.hpp"

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Flags = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

// The batch with the Python objects of its models, which it keeps alive.
struct PyMaterialPointBatch {
  // Owns the steppers that the batch refers to by raw pointer. Members are destroyed in reverse
  // order of declaration, so keeping this one first means the batch goes before the steppers it
  // points to.
  std::vector<std::unique_ptr<python_stepper::PythonStepper>> steppers;
  // Null until the constructor binding has built every stepper; the properties and methods below
  // dereference it without a test.
  std::unique_ptr<MaterialPointBatch> batch;
};

}  // namespace

// A batch made by MaterialPointBatch.__new__ alone is refused, not read.
ABSTRACT_INITIALISED_CASTER(PyMaterialPointBatch)

namespace {

// The argument as a C-ordered array of doubles of the given shape (-1: any), all finite.
template <typename T>
py::array_t<T, py::array::c_style | py::array::forcecast> checked(const py::object& value, const char* name,
                                                                  std::vector<py::ssize_t> shape, bool finite = true) {
  using Result = py::array_t<T, py::array::c_style | py::array::forcecast>;
  // Declared outside the try block because the checks after it and the return value use it.
  Result a;
  try {
    // ensure() reports a failed conversion by returning a null handle and clearing Python's error,
    // so failure is detected by the test of the handle below and not by an exception.
    a = Result::ensure(value);
  } catch (py::error_already_set&) {
    a = Result();
  }
  // None needs its own test: NumPy converts it to a zero-dimensional NaN when doubles are asked
  // for, which would otherwise be reported as a wrong shape instead of a wrong type.
  if (value.is_none() || !a) throw py::type_error(std::string(name) + " must be an array of numbers.");
  // The number of dimensions is compared first, since a.shape(i) in the loop is valid only for i
  // below ndim. Once ok is false the loop stops without reading further.
  bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
  for (std::size_t i = 0; ok && i < shape.size(); ++i) ok = shape[i] < 0 || a.shape(i) == shape[i];
  if (!ok) {
    // Builds the expected shape for the message, with a negative length shown as "any": {2, 6}
    // gives "2, 6" and {-1, 6} gives "any, 6".
    std::string expected;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      expected += (i ? ", " : "") + (shape[i] < 0 ? std::string("any") : std::to_string(shape[i]));
    }
    // A single dimension gets a trailing comma, as Python prints a tuple of one element: {2}
    // becomes "(2,)".
    throw py::value_error(std::string(name) + " must have shape (" + expected + (shape.size() == 1 ? ",)" : ")") +
                          "; got " + driver_arguments::shape_of(a) + ".");
  }
  // The flag and path arrays have integer types, which hold no NaN or infinity, so this branch is
  // not compiled for them and the finite argument has no effect there.
  if constexpr (std::is_floating_point_v<T>) {
    // x * 0 is NaN for an infinite or NaN x and 0 otherwise: one vectorised sum tells whether
    // every entry is finite (the arrays of a mesh hold tens of thousands), the loop below which
    // entry is not.
    const T* data = a.data();
    // The map reads a.size() consecutive values, which relies on the C-contiguous layout requested
    // in Result. An empty array sums to 0 and passes.
    if (finite && std::isnan((Eigen::Map<const Eigen::Array<T, Eigen::Dynamic, 1>>(data, a.size()) * T(0)).sum())) {
      // The index reported is the flat one in C order: in an array of shape (2, 6), entry 7 is row
      // 1, column 1.
      for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(data[i])) {
          throw py::value_error(std::string(name) + " must be finite; entry " + std::to_string(i) + " is " +
                                std::string(py::str(py::float_(data[i]))) + ".");
        }
      }
    }
  }
  // May be the caller's own array, when dtype and layout already fit, or a converted copy. The
  // caller of this function must hold the result for as long as it uses the data pointer, since a
  // copy has no other owner.
  return a;
}

// An output array: the caller's `out` (a writable C-ordered array of the dtype and shape, sharing no
// memory with the inputs; reused between calls, it spares the allocation and the first-touch page
// faults of a fresh result), or a new array when `out` is None.
template <typename T>
py::array_t<T, py::array::c_style> output(const py::object& out, const std::string& name,
                                          const std::vector<py::ssize_t>& shape,
                                          const std::vector<const py::array*>& inputs) {
  using Result = py::array_t<T, py::array::c_style>;
  // The new array is not filled, so its entries are meaningless until the batch has written them.
  // It is fresh memory, so the overlap test below is not needed.
  if (out.is_none()) return Result(shape);
  // Unlike an input, an output is never converted: results written to a converted copy would not
  // reach the array the caller holds. Hence a float32 or Fortran-ordered array is an error here,
  // although checked() would accept it as an input.
  if (!py::isinstance<Result>(out)) {
    throw py::type_error(name + " must be a C-contiguous numpy array of dtype " +
                         std::string(py::str(py::dtype::of<T>())) + "; got " +
                         std::string(py::str(py::type::of(out).attr("__name__"))) +
                         (py::isinstance<py::array>(out)
                              ? " of dtype " + std::string(py::str(out.attr("dtype"))) +
                                    (py::cast<py::array>(out).flags() & py::array::c_style ? "" : ", not C-contiguous")
                              : std::string()) +
                         ".");
  }
  // Takes another reference to the same Python object, so that the array returned to the caller is
  // the one that was passed in.
  auto a = py::reinterpret_borrow<Result>(out);
  // Every length must match exactly; there is no "any" length for outputs. As in checked(), the
  // dimension count guards the a.shape(i) calls.
  bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
  for (std::size_t i = 0; ok && i < shape.size(); ++i) ok = a.shape(i) == shape[i];
  if (!ok) {
    std::string expected;
    for (std::size_t i = 0; i < shape.size(); ++i) expected += (i ? ", " : "") + std::to_string(shape[i]);
    throw py::value_error(name + " must have shape (" + expected + (shape.size() == 1 ? ",)" : ")") + "; got " +
                          driver_arguments::shape_of(a) + ".");
  }
  // Tested here so that the error names the argument and comes before any point is solved;
  // mutable_data() would refuse a read-only array later without that name.
  if (!a.writeable()) throw py::value_error(name + " is read-only; give a writable array.");
  // The cast to py::array selects the untyped data(), whose void pointer can be turned into a char
  // pointer for arithmetic in bytes.
  const auto* begin = static_cast<const char*>(static_cast<const py::array&>(a).data());
  // One past the last byte. Adding nbytes is right only because the array was found to be
  // C-contiguous, with no gaps between its elements.
  const auto* end = begin + a.nbytes();
  for (const py::array* input : inputs) {
    const auto* b = static_cast<const char*>(input->data());
    // Two half-open byte ranges overlap when each begins before the other ends. With the output at
    // [0, 96), an input at [48, 144) is refused, while one at [96, 192) only touches it and is
    // accepted. Inputs without bytes are skipped, which covers the empty placeholder that tangent
    // uses when no path is given. The inputs compared are the converted ones, so an original that
    // was copied by checked() cannot clash.
    if (input->nbytes() > 0 && b < end && begin < b + input->nbytes()) {
      throw py::value_error(name + " shares memory with an input or another output; give separate arrays.");
    }
  }
  return a;
}

// Runs f with the interpreter lock released when the batch runs natively; a point that fails
// is raised as that point's own exception, with its index in the attribute `point`.
template <typename F>
void run(PyMaterialPointBatch& self, F&& f) {
  // Read once, so that the lock handling in the check and in the call below agree with each other.
  const bool native = self.batch->runs_in_parallel();
  // Ctrl-C: the calling thread runs the signal handlers now and then.
  const MaterialPointBatch::InterruptCheck check = [native] {
    // In a native run the lock has been released around f, so it must be taken again before any
    // Python call. In the other case the calling thread already holds it.
    if (native) {
      py::gil_scoped_acquire gil;
      // A nonzero result means that a signal handler raised, for example KeyboardInterrupt.
      // Constructing error_already_set moves that pending error into the C++ exception, which has
      // to happen while gil is still in scope.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    } else if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
  };
  try {
    if (native) {
      // The scope of this object matters: when f throws, unwinding destroys it and so retakes the
      // lock before the handler below runs, and that handler works on Python objects.
      py::gil_scoped_release release;
      f(check);
    } else {
      f(check);
    }
  } catch (MaterialPointBatch::PointFailure& failure) {
    // The failure is caught by non-const reference, so that its stored error can be cleared in
    // place once it has been converted.
    py::object error = driver_arguments::as_python_exception(failure.error);
    failure.error = nullptr;  // released here, with the lock held
    // Without a Python exception to raise, the PointFailure itself is passed on to pybind11.
    if (error.is_none()) throw;
    // An interrupt (KeyboardInterrupt, SystemExit) is not a failure of the point.
    if (PyObject_IsInstance(error.ptr(), PyExc_Exception) == 1) error.attr("point") = failure.point;
    // Raises the existing instance instead of building a new one, so the model's own exception
    // type and the point attribute set above reach the caller.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    // Picks up the error just set and carries it through the C++ frames to pybind11, which
    // restores it in Python.
    throw py::error_already_set();
  }
}

// Matches the exact lower-case spelling. Unknown text is an error and does not fall back to a
// default, so a new enumerator needs both a line here and a place in the message.
MaterialPointBatch::Tangent tangent_kind(const std::string& kind) {
  if (kind == "consistent") return MaterialPointBatch::Tangent::consistent;
  if (kind == "continuum") return MaterialPointBatch::Tangent::continuum;
  if (kind == "elastic") return MaterialPointBatch::Tangent::elastic;
  if (kind == "returned") return MaterialPointBatch::Tangent::returned;
  throw py::value_error("kind must be 'consistent', 'continuum', 'elastic' or 'returned'; got '" + kind + "'.");
}

}  // namespace

// The solve and tangent bindings keep the same order: validate, prepare outputs, run, return. Keep
// new checks ahead of run(), because they raise Python errors and so need the lock, and because
// the documentation promises that nothing is solved when an argument is refused.
void bind_MaterialPointBatch(py::module_& m) {
  py::class_<PyMaterialPointBatch>(
      m, "MaterialPointBatch",
      "The material points of a finite-element mesh integrated in one call: trial solves of every point from "
      "arrays of converged stresses and states, the plastic flag of each increment and the tangent stiffness, "
      "spread over threads. The models only compute: every solve starts from the arrays it is given, so nothing "
      "is committed to them."
      R"doc(

Parameters
----------
models : sequence of abstract.Elastoplastic
    One distinct model per point, all with the same number m of state variables.
threads : int or None
    The most threads used (None: one per CPU the process may run on, its affinity). Native and compiled
    models run with the interpreter lock released; models whose functions are Python methods run one after
    another on the calling thread, with the lock held, through their overrides.

Notes
-----
Arrays are one row per point, in the models' sign convention (compression positive): stresses and strain
increments (n, 6) in Voigt order xx, yy, zz, xy, xz, yz with engineering shear strains, states (n, m),
stiffnesses (n, 6, 6). A point whose model raises stops the call: the model's exception is raised with the
index of the point in its attribute ``point`` (the lowest index among the points that failed). Ctrl-C stops the
call within milliseconds.

Examples
--------
Trial solves of two points from the same converged state, one elastic (q = 3 G Delta_eps_q) and one
plastic (q at sigma_y):

>>> import numpy as np, abstract_models
>>> batch = abstract_models.MaterialPointBatch([abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)
...                                             for _ in range(2)], threads=1)
>>> sigma_old, state_old = np.zeros((2, 6)), np.full((2, 1), 250.0)
>>> d_eps = np.array([[1e-4, -5e-5, -5e-5, 0, 0, 0], [5e-3, -2.5e-3, -2.5e-3, 0, 0, 0]])
>>> sigma_new, state_new, plastic, D_e, path = batch.solve(sigma_old, state_old, d_eps)
>>> print(plastic, (sigma_new[:, 0] - sigma_new[:, 1]).round(6), round(3 * 2e5 / 2.6 * 1e-4, 6))
[False  True] [ 23.076923 250.      ] 23.076923)doc")
      .def(py::init([](const py::sequence& models, const py::object& threads) {
             // Held by a unique_ptr during construction, so an exception for a later model
             // releases the steppers already made for the earlier ones.
             auto self = std::make_unique<PyMaterialPointBatch>();
             // Filled in step with self->steppers, in the order of the models given.
             std::vector<ModelStepper*> steppers;
             // Looked up when a batch is constructed, so importing this module does not by itself
             // need the class; a failed import surfaces as the constructor's error.
             const py::object base = py::module_::import("abstract").attr("Elastoplastic");
             for (std::size_t k = 0; k < models.size(); ++k) {
               py::object model = models[k];
               // Tested before the cast so that the message can give the position and type of the
               // wrong element.
               if (!py::isinstance(model, base)) {
                 throw py::type_error("models[" + std::to_string(k) + "] is a " +
                                      std::string(py::str(py::type::of(model).attr("__name__"))) +
                                      ", not an abstract.Elastoplastic.");
               }
               // The reference must be obtained in its own statement: the next line moves model
               // away, and the order in which function arguments are evaluated is not fixed.
               Model& native = model.cast<Model&>();
               self->steppers.push_back(std::make_unique<python_stepper::PythonStepper>(std::move(model), native));
               // The address is that of the stepper on the heap, so it stays valid when the vector
               // of unique_ptrs grows and reallocates.
               steppers.push_back(self->steppers.back().get());
             }
             // Only the list of pointers is moved into the batch; ownership of the steppers stays
             // with self.
             self->batch =
                 std::make_unique<MaterialPointBatch>(std::move(steppers), driver_arguments::threads(threads));
             return self;
           }),
           py::arg("models"), py::kw_only(), py::arg("threads") = py::none(),
           "One distinct model per point (all with the same number of state variables) and the most threads a call "
           "uses (None: one per CPU the process may run on); see the class documentation.")
      .def_property_readonly(
          "size", [](const PyMaterialPointBatch& s) { return s.batch->size(); }, "Number of points.")
      .def_property_readonly(
          "state_size", [](const PyMaterialPointBatch& s) { return s.batch->state_size(); },
          "Number of state variables of each point.")
      .def_property_readonly(
          "threads", [](const PyMaterialPointBatch& s) { return s.batch->thread_count(); },
          "The most threads a call uses (1 when the models need the interpreter).")
      .def_property_readonly(
          "native", [](const PyMaterialPointBatch& s) { return s.batch->runs_in_parallel(); },
          "True when the points are solved without the interpreter lock, on threads.")
      .def_property_readonly(
          "solves", [](const PyMaterialPointBatch& s) { return s.batch->solves(); },
          "Solves done so far, tangent perturbations included.")
      .def_property_readonly(
          "backward_columns", [](const PyMaterialPointBatch& s) { return s.batch->backward_columns(); },
          "Columns of consistent tangents taken backwards (-h) so far: the forward perturbation "
          "changed the path of the solve.")
      .def_property_readonly(
          "rough_columns", [](const PyMaterialPointBatch& s) { return s.batch->rough_columns(); },
          "Columns of consistent tangents whose perturbation changed the path of the solve both "
          "ways so far (kept forwards; they hold a jump of the error control).")
      .def(
          "solve",
          [](PyMaterialPointBatch& self, const py::object& sigma_old_, const py::object& state_old_,
             const py::object& d_eps_, const py::object& out) {
            // Converted to the signed type of NumPy shapes, since the braced shape lists below
            // would not accept a narrowing from an unsigned size.
            const auto n = static_cast<py::ssize_t>(self.batch->size());
            const auto m = static_cast<py::ssize_t>(self.batch->state_size());
            // These locals own or share the input buffers and must live until run() returns,
            // because the batch sees nothing but raw pointers.
            const Array sigma_old = checked<double>(sigma_old_, "sigma_old", {n, 6});
            const Array state_old = checked<double>(state_old_, "state_old", {n, m});
            const Array d_eps = checked<double>(d_eps_, "d_eps", {n, 6});
            py::tuple outs(5);
            if (!out.is_none()) {
              // Only the tuple itself is checked here; its elements are checked one by one in
              // output(). An element may therefore be None, in which case just that result is
              // newly allocated.
              if (!py::isinstance<py::tuple>(out) || py::len(out) != 5) {
                throw py::type_error(
                    "out must be None or a tuple of 5 arrays (sigma_new, state_new, plastic, D_e, "
                    "path); got " +
                    std::string(py::str(py::repr(out))) + ".");
              }
              outs = py::reinterpret_borrow<py::tuple>(out);
            } else {
              // The slots of a new tuple are null until set. Filling them with None lets both
              // cases go through the same output() calls.
              for (std::size_t i = 0; i < 5; ++i) outs[i] = py::none();
            }
            // Grows by each output once it is accepted, so every later output is compared with all
            // the inputs and all earlier outputs. For example, with m = 6 the same (n, 6) array
            // given for both sigma_new and state_new is refused at out[1]. The pointers refer to
            // locals that outlive the list's use.
            std::vector<const py::array*> taken{&sigma_old, &state_old, &d_eps};
            auto sigma_new = output<double>(outs[0], "out[0] (sigma_new)", {n, 6}, taken);
            taken.push_back(&sigma_new);
            auto state_new = output<double>(outs[1], "out[1] (state_new)", {n, m}, taken);
            taken.push_back(&state_new);
            auto plastic = output<bool>(outs[2], "out[2] (plastic)", {n}, taken);
            taken.push_back(&plastic);
            auto D_e = output<double>(outs[3], "out[3] (D_e)", {n, 6, 6}, taken);
            taken.push_back(&D_e);
            auto path = output<std::int32_t>(outs[4], "out[4] (path)", {n, 3}, taken);
            // The pointers are taken before run(), while the lock is held, so the lambda passes
            // plain addresses and touches no Python object.
            std::int32_t* out_path = path.mutable_data();
            double* out_sigma = sigma_new.mutable_data();
            double* out_state = state_new.mutable_data();
            // NumPy stores a bool in one byte, which lets the batch write its flags directly as
            // uint8 without a second array.
            auto* out_plastic = reinterpret_cast<std::uint8_t*>(plastic.mutable_data());
            double* out_D_e = D_e.mutable_data();
            const double* in_sigma = sigma_old.data();
            const double* in_state = state_old.data();
            const double* in_d_eps = d_eps.data();
            // Capturing by reference is enough, as run() calls the lambda in place and returns
            // only after it has finished.
            run(self, [&](const MaterialPointBatch::InterruptCheck& check) {
              self.batch->solve(in_sigma, in_state, in_d_eps, out_sigma, out_state, out_plastic, out_D_e, out_path,
                                check);
            });
            // Holds the same array objects that were given in out, where there were any. A failed
            // point leaves through the exception in run(), so this tuple is not built then,
            // although caller-supplied arrays may already have been written to.
            return py::make_tuple(sigma_new, state_new, plastic, D_e, path);
          },
          py::arg("sigma_old"), py::arg("state_old"), py::arg("d_eps"), py::kw_only(), py::arg("out") = py::none(),
          R"doc(Solves every point from its converged stress and state with its strain increment.

Parameters
----------
sigma_old : array_like, shape (n, 6)
    Converged stresses.
state_old : array_like, shape (n, m)
    Converged state variables.
d_eps : array_like, shape (n, 6)
    Strain increments.
out : tuple of 5 ndarray, optional
    Arrays the results are written to and returned, in the order and with the dtypes and shapes below
    (C-contiguous, writable, sharing no memory with the inputs or each other). A caller that solves the same
    points again and again (a finite-element material) passes the same arrays every time: no fresh result is
    allocated and mapped. Default None: new arrays.

Returns
-------
sigma_new : ndarray, shape (n, 6)
state_new : ndarray, shape (n, m)
plastic : ndarray of bool, shape (n,)
    True where the result differs from the elastic trial sigma_old + D_e d_eps (1e-10 relative) or the state
    changed.
D_e : ndarray, shape (n, 6, 6)
    The elastic stiffness of each increment, compute_D_e(sigma_old, d_eps).
path : ndarray of int32, shape (n, 3)
    How each solve went: unload-reload (0 or 1), accepted and rejected substeps.

Raises
------
TypeError
    ``out`` is not a tuple of 5 arrays, or one of them has the wrong dtype or is not C-contiguous.
ValueError
    An argument of the wrong shape or with a non-finite entry, an output array of the wrong shape, read-only or
    overlapping another array (nothing is solved).
Exception
    The exception of a point that failed, with the point's index in its attribute ``point``; the output arrays
    then hold partial results.)doc")
      .def(
          "tangent",
          [](PyMaterialPointBatch& self, const std::string& kind, double perturbation, const std::vector<int>& active,
             const py::object& sigma_old_, const py::object& state_old_, const py::object& d_eps_,
             const py::object& sigma_new_, const py::object& state_new_, const py::object& plastic_,
             const py::object& D_e_, const py::object& path_, const py::object& was_yielding_, const py::object& last_,
             const py::object& out_) {
            // Resolved before any array is converted, so a misspelt kind fails at once.
            const MaterialPointBatch::Tangent type = tangent_kind(kind);
            // Written as a negated comparison because NaN > 0.0 is false, which makes the negation
            // true and refuses NaN along with zero and negative values. Infinity passes that test
            // and is caught by the second.
            if (!(perturbation > 0.0) || !std::isfinite(perturbation)) {
              throw py::value_error("perturbation must be a positive finite number; got " +
                                    std::string(py::str(py::float_(perturbation))) + ".");
            }
            std::unordered_set<int> distinct;
            for (int j : active) {
              // The range is tested first, so only valid components enter the set; insert() then
              // reports a repeat by returning false. For [0, 1, 1] the third insertion fails. An
              // empty list passes.
              if (j < 0 || j > 5 || !distinct.insert(j).second) {
                throw py::value_error("active must list distinct strain components between 0 and 5; got " +
                                      std::string(py::str(py::cast(active))) + ".");
              }
            }
            const auto n = static_cast<py::ssize_t>(self.batch->size());
            const auto m = static_cast<py::ssize_t>(self.batch->state_size());
            // Nothing at this level ties the arrays to an earlier solve: shapes and finite entries
            // are checked, but it is up to the caller to pass inputs and results that belong
            // together.
            const Array sigma_old = checked<double>(sigma_old_, "sigma_old", {n, 6});
            const Array state_old = checked<double>(state_old_, "state_old", {n, m});
            const Array d_eps = checked<double>(d_eps_, "d_eps", {n, 6});
            const Array sigma_new = checked<double>(sigma_new_, "sigma_new", {n, 6});
            const Array state_new = checked<double>(state_new_, "state_new", {n, m});
            // A bool array, such as the one solve returns, is converted to a uint8 copy with the
            // values 0 and 1.
            const Flags plastic = checked<std::uint8_t>(plastic_, "plastic", {n});
            const Array D_e = checked<double>(D_e_, "D_e", {n, 6, 6});
            using Paths = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
            // The default-constructed array is an empty placeholder that keeps the types uniform.
            // It has no bytes, so the overlap test skips it, and the call below passes a null
            // pointer in its place.
            const Paths path = path_.is_none() ? Paths() : checked<std::int32_t>(path_, "path", {n, 3});
            const Flags was_yielding = checked<std::uint8_t>(was_yielding_, "was_yielding", {n});
            const Array last = checked<double>(last_, "last", {n, 6});
            // All ten inputs are listed because the tangents are written while the inputs are
            // still being read. An input added to this method belongs in this list too.
            auto tangents = output<double>(out_, "out", {n, 6, 6},
                                           {&sigma_old, &state_old, &d_eps, &sigma_new, &state_new, &plastic, &D_e,
                                            &path, &was_yielding, &last});
            double* out = tangents.mutable_data();
            run(self, [&](const MaterialPointBatch::InterruptCheck& check) {
              // In a native run this executes without the lock. The data() calls and the
              // comparison with None only read pointers and change no reference count; anything
              // that creates or releases a Python object must stay outside the lambda.
              self.batch->tangent(type, perturbation, active, sigma_old.data(), state_old.data(), d_eps.data(),
                                  sigma_new.data(), state_new.data(), plastic.data(), D_e.data(),
                                  path_.is_none() ? nullptr : path.data(), was_yielding.data(), last.data(), out,
                                  check);
            });
            // The caller's own array when out was given, otherwise the new one.
            return tangents;
          },
          py::arg("kind"), py::arg("perturbation"), py::arg("active"), py::arg("sigma_old"), py::arg("state_old"),
          py::arg("d_eps"), py::arg("sigma_new"), py::arg("state_new"), py::arg("plastic"), py::arg("D_e"),
          py::arg("path"), py::arg("was_yielding"), py::arg("last"), py::kw_only(), py::arg("out") = py::none(),
          R"doc(The tangent stiffness of every point after :meth:`solve` with the same inputs.

Parameters
----------
kind : {"consistent", "continuum", "elastic"}
    ``consistent``: the derivative of the integrated increment by forward differences, one extra solve per
    active component with the increment perturbed by h = perturbation (max(abs(d_eps)) + 1e-7); ``continuum``:
    D_e - D_e b a^T D_e / (a^T D_e b + H) at the new stress and state; ``elastic``: D_e. Points whose increment
    was elastic get D_e. A point whose model's settings name the implicit solver gets, for ``consistent``, the
    exact tangent that its solve computed (Elastoplastic.consistent_tangent, every column, elastic or plastic)
    with no perturbed solves. ``returned``: the tangent the model's own solve returns (library models, and
    models with the implicit solver), every point.
perturbation : float
    Relative size of the perturbation of the consistent tangent.
active : sequence of int
    The strain components perturbed (0..5); the other columns of a consistent tangent come from D_e (in plane
    strain: [0, 1, 3]).
sigma_old, state_old, d_eps : array_like
    The inputs of :meth:`solve`.
sigma_new, state_new, plastic, D_e, path : array_like
    Its results (``path`` may be None: the paths are then not compared).
was_yielding : array_like of bool, shape (n,)
    Points whose last converged increment was plastic. Such a point at rest (d_eps zero, the first iteration
    of a step) gets the tangent of repeating ``last`` (consistent) or the continuum tangent at sigma_old.
last : array_like, shape (n, 6)
    The last converged strain increment of each point.
out : ndarray of float64, shape (n, 6, 6), optional
    The array the tangents are written to and returned (C-contiguous, writable, sharing no memory with the
    inputs), reused by a caller that asks again and again. Default None: a new array.

Returns
-------
ndarray, shape (n, 6, 6)

Raises
------
TypeError
    ``out`` is not a C-contiguous float64 array.
ValueError
    An argument of the wrong shape, a non-finite entry, an unknown kind or bad components, ``out`` of the wrong
    shape, read-only or overlapping an input (nothing is solved).
Exception
    The exception of a point that failed, with the point's index in its attribute ``point``.)doc");
}

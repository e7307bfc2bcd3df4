/*
 * Gives Python the Derivatives record as a value type. Data enters through the keyword-only
 * constructor, where to_matrix3d and to_vector check the shape and convert to doubles, or through
 * attribute assignment, where pybind11's Eigen conversion does that work. It leaves through
 * getters that hand out copies, so a field changes only when a whole array is assigned to it.
 */
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <sstream>

#include "Derivatives.hpp"
#include "bindings.hpp"

namespace {

// Attributes return copies: a view into a VectorXd would dangle once the member is reassigned.
template <typename T>
void add_field(py::class_<Derivatives>& cls, const char* name, T Derivatives::* member, const char* doc) {
  // The getter returns by value, so pybind11 moves the temporary into an array that owns its data.
  // In Python, d.H_s[0] = 5.0 therefore alters that array alone, not the record.
  cls.def_property(
      name, [member](const Derivatives& d) { return T(d.*member); },
      [member](Derivatives& d, const T& value) { d.*member = value; }, doc);
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

Matrix3d to_matrix3d(py::handle value, const char* name) {
  // ensure returns an empty object and clears the Python error when the conversion fails, so a
  // must be tested before ndim() or shape() is read. Integers and Fortran-ordered arrays are
  // converted to C-ordered doubles, the layout the Map below relies on.
  DoubleArray a = DoubleArray::ensure(value);
  if (!a || a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) != 3) {
    throw py::type_error(std::string(name) + " must be a 3x3 array of numbers.");
  }
  // Row-major buffer into a column-major matrix.
  return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(a.data());
}

VectorXd to_vector(py::handle value, const char* name) {
  DoubleArray a = DoubleArray::ensure(value);
  // In C order the n values of an (n, 1) array lie one after another as in (n,), so shape(0) is
  // the length for both. An empty list has shape (0,) and gives an empty vector; a scalar or a (1,
  // 3) row is refused.
  if (!a || !(a.ndim() == 1 || (a.ndim() == 2 && a.shape(1) == 1))) {
    throw py::type_error(std::string(name) + " must be a vector (n,) or (n, 1) of numbers.");
  }
  // The Map only borrows the buffer of a; conversion to the return type copies the values before a
  // is released.
  return Eigen::Map<const VectorXd>(a.data(), a.shape(0));
}

}  // namespace

void bind_Derivatives(py::module_& m) {
  py::class_<Derivatives> cls(
      m, "Derivatives",
      "Derivatives of a model at one stress and state, returned by compute_derivatives.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "Those of von Mises at a uniaxial stress on the surface: df/dsigma' = 3 s / (2 q) = diag(1, -1/2, -1/2),\n"
      "H_s = [H] and B_s = [-H] (sigma_y grows by H delta_lambda):\n"
      "\n"
      ">>> import numpy as np, abstract_models, abstract_records\n"
      ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)\n"
      ">>> d = model.compute_derivatives(np.diag([250.0, 0.0, 0.0]), [250.0])\n"
      ">>> print(type(d) is abstract_records.Derivatives, np.diag(d.df_dsigma_prime), d.H_s, d.B_s)\n"
      "True [ 1.  -0.5 -0.5] [10000.] [-10000.]");
  // A model returns a new record from every compute_derivatives call, so construction is on
  // the hot path of a Python model: arrays are read through NumPy directly, and an argument
  // left out (None) converts nothing.
  cls.def(py::init([](py::handle df, py::handle dg, py::handle H_s, py::handle B_s) {
            Derivatives d;
            if (!df.is_none()) d.df_dsigma_prime = to_matrix3d(df, "df_dsigma_prime");
            if (!dg.is_none()) d.dg_dsigma_prime = to_matrix3d(dg, "dg_dsigma_prime");
            if (!H_s.is_none()) d.H_s = to_vector(H_s, "H_s");
            if (!B_s.is_none()) d.B_s = to_vector(B_s, "B_s");
            return d;
          }),
          py::kw_only(), py::arg("df_dsigma_prime") = py::none(), py::arg("dg_dsigma_prime") = py::none(),
          py::arg("H_s") = py::none(), py::arg("B_s") = py::none(),
          "Zero 3x3 gradients and empty H_s and B_s unless given.");
  add_field(cls, "df_dsigma_prime", &Derivatives::df_dsigma_prime,
            "Gradient of the yield function with respect to the stress tensor (3x3; df/dsigma_ij per independent "
            "component, so shear entries are the derivative with respect to that shear stress).");
  add_field(cls, "dg_dsigma_prime", &Derivatives::dg_dsigma_prime, "Gradient of the plastic potential (3x3).");
  add_field(cls, "H_s", &Derivatives::H_s, "Hardening contributions; the hardening modulus H is their sum.");
  add_field(cls, "B_s", &Derivatives::B_s,
            "State change per unit plastic multiplier: Delta_state = -delta_lambda * B_s (one entry per state "
            "variable).");
  cls.def(
      "__repr__",
      [](py::object self) {
        // tolist() and repr print the floats with enough digits to read back the same value;
        // streaming a double directly would stop at six, turning 0.1234567 into 0.123457.
        py::object r = py::module_::import("builtins").attr("repr");
        std::ostringstream out;
        out << "Derivatives(df_dsigma_prime="
            << py::str(r(self.attr("df_dsigma_prime").attr("tolist")())).cast<std::string>()
            << ", dg_dsigma_prime=" << py::str(r(self.attr("dg_dsigma_prime").attr("tolist")())).cast<std::string>()
            << ", H_s=" << py::str(r(self.attr("H_s").attr("tolist")())).cast<std::string>()
            << ", B_s=" << py::str(r(self.attr("B_s").attr("tolist")())).cast<std::string>() << ")";
        return out.str();
      },
      "Derivatives(...) with the four fields as lists.");
  // Copying the record copies its Eigen data, so shallow and deep copies are the same operation
  // and __deepcopy__ has no use for its memo.
  cls.def("__copy__", [](const Derivatives& d) { return Derivatives(d); }, "An independent copy.");
  cls.def(
      "__deepcopy__", [](const Derivatives& d, py::dict) { return Derivatives(d); }, py::arg("memo"),
      "An independent copy.");
}

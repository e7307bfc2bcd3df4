#include <pybind11/eigen.h>

#include <sstream>

#include "Derivatives.hpp"
#include "bindings.hpp"

namespace {

// Attributes return copies: a view into a VectorXd would dangle once the member is reassigned.
template <typename T>
void add_field(py::class_<Derivatives>& cls, const char* name, T Derivatives::*member, const char* doc) {
  cls.def_property(
      name, [member](const Derivatives& d) { return T(d.*member); },
      [member](Derivatives& d, const T& value) { d.*member = value; }, doc);
}

}  // namespace

void bind_Derivatives(py::module_& m) {
  py::class_<Derivatives> cls(m, "Derivatives",
                              "Derivatives of a model at one stress and state, returned by compute_derivatives.");
  cls.def(py::init([](const Matrix3d& df, const Matrix3d& dg, const VectorXd& H_s, const VectorXd& B_s) {
            Derivatives d;
            d.df_dsigma_prime = df;
            d.dg_dsigma_prime = dg;
            d.H_s = H_s;
            d.B_s = B_s;
            return d;
          }),
          py::kw_only(), py::arg("df_dsigma_prime") = Matrix3d::Zero().eval(),
          py::arg("dg_dsigma_prime") = Matrix3d::Zero().eval(), py::arg("H_s") = VectorXd(),
          py::arg("B_s") = VectorXd());
  add_field(cls, "df_dsigma_prime", &Derivatives::df_dsigma_prime,
            "Gradient of the yield function with respect to the stress tensor (3x3; df/dsigma_ij per independent "
            "component, so shear entries are the derivative with respect to that shear stress).");
  add_field(cls, "dg_dsigma_prime", &Derivatives::dg_dsigma_prime, "Gradient of the plastic potential (3x3).");
  add_field(cls, "H_s", &Derivatives::H_s, "Hardening contributions; the hardening modulus H is their sum.");
  add_field(cls, "B_s", &Derivatives::B_s,
            "State change per unit plastic multiplier: Delta_state = -delta_lambda * B_s (one entry per state "
            "variable).");
  cls.def("__repr__", [](py::object self) {
    py::object r = py::module_::import("builtins").attr("repr");
    std::ostringstream out;
    out << "Derivatives(df_dsigma_prime=" << py::str(r(self.attr("df_dsigma_prime").attr("tolist")())).cast<std::string>()
        << ", dg_dsigma_prime=" << py::str(r(self.attr("dg_dsigma_prime").attr("tolist")())).cast<std::string>()
        << ", H_s=" << py::str(r(self.attr("H_s").attr("tolist")())).cast<std::string>()
        << ", B_s=" << py::str(r(self.attr("B_s").attr("tolist")())).cast<std::string>() << ")";
    return out.str();
  });
  cls.def("__copy__", [](const Derivatives& d) { return Derivatives(d); });
  cls.def("__deepcopy__", [](const Derivatives& d, py::dict) { return Derivatives(d); }, py::arg("memo"));
}

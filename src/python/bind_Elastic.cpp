/*
 * Lets elastic models be written as Python subclasses of the C++ Elastic class. PyElastic is
 * registered as the alias type, so an object made from a Python subclass is a PyElastic, through
 * which C++ calls to virtual functions can reach the Python overrides. solve() and the stress
 * measures used in the example are not bound here but come from the Model base, while the helpers
 * that build a stiffness are bound here for use inside compute_D_e.
 */
#include <pybind11/eigen.h>

#include "Pickling.hpp"
#include "PyElastic.hpp"
#include "bindings.hpp"

// Model must already be registered when this runs, because class_ looks up its base type and fails
// at import if it is unknown.
void bind_Elastic(py::module_& m) {
  // multiple_inheritance() makes pybind11 convert base pointers by proper casts instead of
  // assuming that they share one address. A subclass with its own __init__ must call
  // super().__init__(), or pybind11 raises TypeError. In the example the normal block holds K +
  // 4G/3 = 18000 and K - 2G/3 = 6000, so a strain of 1e-3 gives stresses 18, 6 and 6: p' = 30/3 =
  // 10 and q = 18 - 6 = 12.
  py::class_<Elastic, Model, PyElastic>(m, "Elastic", py::multiple_inheritance(),
                                        R"doc(Elastic model: solve() applies the strain increment with the stiffness of
compute_D_e. A subclass defines compute_D_e(sigma_prime, Delta_epsilon) -> 6x6 array (the
off-diagonal entries of Delta_epsilon are engineering shear strains), get_state_variables()
and set_state_variables(state).

Examples
--------
Constant bulk and shear moduli; one-dimensional compression gives p' = K eps and q = 2 G eps:

>>> import abstract
>>> class Linear(abstract.Elastic):
...     def __init__(self, K, G):
...         super().__init__()
...         self.K, self.G = K, G
...     def compute_D_e(self, sigma_prime, Delta_epsilon):
...         return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)
...     def get_state_variables(self):
...         return []
...     def set_state_variables(self, state):
...         pass
>>> model = Linear(K=1e4, G=6e3)
>>> model.set_Delta_epsilon_tilde([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0])
>>> model.solve()
>>> print(round(model.p_prime, 9), round(model.q, 9), 1e4 * 1e-3, 2 * 6e3 * 1e-3)
10.0 12.0 10.0 12.0)doc")
      .def(py::init<>(), "An elastic model at zero stress, with the log switched off.")
      .def("compute_Delta_epsilon_vol", &Elastic::compute_Delta_epsilon_vol, py::arg("Delta_epsilon"), py::pos_only(),
           "Volumetric strain increment: the trace of a 3x3 strain increment.")
      .def("compute_K_Butterfield", &Elastic::compute_K_Butterfield, py::arg("p_prime"), py::arg("Delta_epsilon_vol"),
           py::arg("kappa"), py::arg("tolerance"), py::pos_only(),
           "Secant bulk modulus of the log-log (Butterfield) compression law over a volumetric strain\n"
           "increment, (exp(Delta_epsilon_vol / kappa) - 1) p_prime / Delta_epsilon_vol, compression\n"
           "positive; the tangent p_prime / kappa when abs(Delta_epsilon_vol) <= tolerance.")
      .def("compute_G_given_K_nu", &Elastic::compute_G_given_K_nu, py::arg("K"), py::arg("nu"), py::pos_only(),
           "Shear modulus G = 3 K (1 - 2 nu) / (2 (1 + nu)).")
      .def("compute_isotropic_linear_elastic_matrix", &Elastic::compute_isotropic_linear_elastic_matrix, py::arg("K"),
           py::arg("G"), py::pos_only(),
           "6x6 isotropic elastic matrix in Voigt order: K + 4G/3 and K - 2G/3 in the normal block,\n"
           "G on the shear diagonal (strains with engineering shear strains). ValueError for\n"
           "invalid moduli.")
      .def("get_state_variables", &Elastic::get_state_variables, "The state variables, as the subclass defines them.")
      .def("set_state_variables", &Elastic::set_state_variables, py::arg("state"), py::pos_only(),
           "Store the state variables, as the subclass defines it.")
      .def(pickling::python_subclass<Elastic, PyElastic>("Elastic"));
}

#pragma once
// Trampoline of the native reference models (ModifiedCamClay, VonMises) for Python subclasses:
// a method that the subclass redefines is called in Python; the others stay native. Instances
// of the native classes themselves are built without it and never reach Python.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <type_traits>

#include "ArrayCopies.hpp"
#include "InitialisedCaster.hpp"
#include "NativeModel.hpp"
#include "OverrideCall.hpp"

template <typename Base>
class PyNativeModel : public Base {
 public:
  using Base::Base;

  VectorXd get_state_variables() override {
    if (redefines(GET_STATE)) ABSTRACT_OVERRIDE(VectorXd, Base, get_state_variables, override_call::VECTOR, );
    return Base::get_state_variables();
  }
  void set_state_variables(VectorXd state) override {
    if (redefines(SET_STATE)) {
      pybind11::gil_scoped_acquire gil;
      if (pybind11::function override = pybind11::get_override(static_cast<const Base*>(this), "set_state_variables")) {
        override(array_copies::to_array(state));
        return;
      }
    }
    Base::set_state_variables(std::move(state));
  }
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override {
    if (redefines(D_E)) {
      ABSTRACT_OVERRIDE(Matrix6d, Base, compute_D_e, override_call::MATRIX6, array_copies::to_array(sigma_prime),
                        array_copies::to_array(Delta_epsilon));
    }
    return Base::compute_D_e(sigma_prime, Delta_epsilon);
  }
  double compute_f(Matrix3d sigma_prime, VectorXd state) override {
    if (redefines(F)) {
      ABSTRACT_OVERRIDE(double, Base, compute_f, override_call::NUMBER, array_copies::to_array(sigma_prime),
                        array_copies::to_array(state));
    }
    return Base::compute_f(sigma_prime, std::move(state));
  }
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override {
    if (redefines(DERIVATIVES)) {
      ABSTRACT_OVERRIDE(Derivatives, Base, compute_derivatives, override_call::DERIVATIVES,
                        array_copies::to_array(sigma_prime), array_copies::to_array(state));
    }
    return Base::compute_derivatives(sigma_prime, std::move(state));
  }
  VectorXd compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state,
                                                    Vector6d Delta_epsilon_tilde) override {
    if (redefines(ELASTIC_STATE)) {
      ABSTRACT_OVERRIDE(VectorXd, Base, compute_elastic_state_variable_increment, override_call::VECTOR,
                        array_copies::to_array(sigma_prime), array_copies::to_array(state),
                        array_copies::to_array(Delta_epsilon_tilde));
    }
    return Base::compute_elastic_state_variable_increment(sigma_prime, std::move(state), Delta_epsilon_tilde);
  }
  VectorXd get_state_scale() override {
    if (redefines(STATE_SCALE)) ABSTRACT_OVERRIDE(VectorXd, Base, get_state_scale, override_call::VECTOR, );
    return Base::get_state_scale();
  }
  bool has_total_strain_state() override { return redefines(TOTAL_STATE) || Base::has_total_strain_state(); }
  VectorXd compute_total_strain_state(VectorXd start, VectorXd state, Vector6d Delta_epsilon_tilde,
                                      double fraction) override {
    if (redefines(TOTAL_STATE)) {
      ABSTRACT_OVERRIDE(VectorXd, Base, compute_total_strain_state, override_call::VECTOR,
                        array_copies::to_array(start), array_copies::to_array(state),
                        array_copies::to_array(Delta_epsilon_tilde), fraction);
    }
    return Base::compute_total_strain_state(std::move(start), std::move(state), Delta_epsilon_tilde, fraction);
  }

  // The integration's entry points: a redefined method is reached through Elastoplastic's
  // defaults (which call the trampoline's override above), the others go straight to the
  // native bodies.
  double evaluate_f(const Matrix3d& sigma_prime, const VectorXd& state) override {
    if (redefines(F)) return Elastoplastic::evaluate_f(sigma_prime, state);
    return Base::f_of(sigma_prime, state);
  }
  void evaluate_derivatives(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out) override {
    if (redefines(DERIVATIVES)) return Elastoplastic::evaluate_derivatives(sigma_prime, state, out);
    Base::derivatives_of(sigma_prime, state, out);
  }
  void evaluate_elastic_state_variable_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                                 const Vector6d& Delta_epsilon_tilde, VectorXd& out) override {
    if (redefines(ELASTIC_STATE)) {
      return Elastoplastic::evaluate_elastic_state_variable_increment(sigma_prime, state, Delta_epsilon_tilde, out);
    }
    Base::elastic_state_increment_of(sigma_prime, state, Delta_epsilon_tilde, out);
  }
  // A native model's analytic second derivatives are those of its own f and derivatives: a class
  // that redefines either gets the solver's differences of its first derivatives instead.
  bool compute_second_derivatives(const Matrix3d& sigma_prime, const VectorXd& state,
                                  SecondDerivatives& second) override {
    if constexpr (std::is_base_of_v<NativeModel<Base>, Base>) {
      return !redefines(F) && !redefines(DERIVATIVES) && Base::second_derivatives_of(sigma_prime, state, second);
    } else {
      return Base::compute_second_derivatives(sigma_prime, state, second);
    }
  }
  void read_state_variables(VectorXd& out) override {
    if (redefines(GET_STATE)) return Elastoplastic::read_state_variables(out);
    Base::state_into(out);
  }
  void write_state_variables(const VectorXd& state) override {
    if (redefines(SET_STATE)) return Elastoplastic::write_state_variables(state);
    Base::assign_state(state);
  }

 private:
  enum Method {
    GET_STATE = 1,
    SET_STATE = 2,
    D_E = 4,
    F = 8,
    DERIVATIVES = 16,
    ELASTIC_STATE = 32,
    TOTAL_STATE = 64,
    STATE_SCALE = 128
  };

  // Which methods the object's Python class redefines, found on the first call from its class
  // (and cached, as pybind11 caches the absence of an override per class): the methods it
  // leaves alone then cost no interpreter lock and no lookup. A method counts as redefined when
  // the class's attribute of that name is not the native class's own.
  bool redefines(Method method) {
    if (redefined < 0) {
      pybind11::gil_scoped_acquire gil;
      const pybind11::detail::type_info* native = pybind11::detail::get_type_info(typeid(Base));
      const pybind11::handle self = pybind11::detail::get_object_handle(static_cast<const Base*>(this), native);
      if (!self) return false;  // not yet tied to its Python object: nothing to look up
      const pybind11::handle cls = pybind11::type::handle_of(self);
      const pybind11::handle native_cls(reinterpret_cast<PyObject*>(native->type));
      const std::pair<Method, const char*> names[] = {{GET_STATE, "get_state_variables"},
                                                      {SET_STATE, "set_state_variables"},
                                                      {D_E, "compute_D_e"},
                                                      {F, "compute_f"},
                                                      {DERIVATIVES, "compute_derivatives"},
                                                      {ELASTIC_STATE, "compute_elastic_state_variable_increment"},
                                                      {TOTAL_STATE, "compute_total_strain_state"},
                                                      {STATE_SCALE, "get_state_scale"}};
      int mask = 0;
      for (const auto& [bit, name] : names) {
        const pybind11::object own = pybind11::getattr(cls, name, pybind11::none());
        if (!own.is_none() && !own.is(pybind11::getattr(native_cls, name, pybind11::none()))) mask |= bit;
      }
      redefined = mask;
    }
    return (redefined & method) != 0;
  }

  int redefined = -1;
};

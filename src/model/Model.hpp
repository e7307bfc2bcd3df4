#pragma once
// Root of the constitutive-model hierarchy: the effective stress state of one material
// point with its invariants, Lode angles and principal stresses, the model's identity,
// the check of input counts, and the set-up of the process-wide log.

#include <string>

#include "Types.hpp"
#include "Voigt.hpp"

class Model {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  explicit Model(std::string log_severity = "none");
  virtual ~Model() = default;

  virtual void solve() {}
  virtual VectorXd get_state_variables() = 0;
  virtual void set_state_variables(VectorXd state) = 0;

  // Identity and input checks.
  void set_model_name(std::string name) { model_name = std::move(name); }
  std::string get_model_name() const { return model_name; }
  void set_model_type(std::string type) { model_type = std::move(type); }
  std::string get_model_type() const { return model_type; }
  bool check_inputs(const std::string& name, int parameters_supplied, int state_variables_supplied,
                    int parameters_expected, int state_variables_expected) const;
  void initialise_log(const std::string& log_severity);

  // Stress state.
  void set_sigma_prime_tilde(const Vector6d& sigma_prime_tilde);
  // Recomputes everything derived from sigma_prime (invariants, Lode angles, principal
  // stresses, p', q, ...) now.
  void refresh_stress_measures();
  // What a change of the stress (set_sigma_prime_tilde, a solve) calls: every derived measure
  // follows the new stress at once, except while a DeferredMeasures guard of this model lives.
  void stress_changed();
  // Computes the measures a DeferredMeasures guard left stale (nothing when none is).
  void update_stress_measures() const {
    if (stress_measures_stale) compute_stress_measures();
  }

  // While it lives, a change of the model's stress marks the measures derived from it stale
  // instead of computing them: they are computed from the stored stress when the guard ends,
  // when one is read through a getter (get_p_prime, get_q, get_I_1, ...), by
  // update_stress_measures() and when a snapshot is taken. For a driver that runs many solves
  // of a model and reads none of those measures in between; the numbers are those of an eager
  // refresh. A member read directly while a guard lives needs update_stress_measures() first.
  // With `at_end` Stale the guard's end leaves them stale too (a getter, update_stress_measures()
  // or the next change of the stress outside a guard computes them): for a caller whose model is
  // only scratch between its calls, which nobody reads through the members (a batch of points).
  enum class AtEnd { Refresh, Stale };
  class DeferredMeasures {
   public:
    explicit DeferredMeasures(Model& model, AtEnd at_end = AtEnd::Refresh)
        : model(model), previous(model.defer_measures.on), at_end(at_end) {
      model.defer_measures.on = true;
    }
    ~DeferredMeasures() {
      model.defer_measures.on = previous;
      if (at_end == AtEnd::Refresh) model.update_stress_measures();
    }
    DeferredMeasures(const DeferredMeasures&) = delete;
    DeferredMeasures& operator=(const DeferredMeasures&) = delete;

   private:
    Model& model;
    bool previous;
    AtEnd at_end;
  };

  Vector6d get_sigma_prime_tilde() const { return sigma_prime_tilde; }
  void set_Delta_epsilon_tilde(const Vector6d& Delta_epsilon_tilde);
  double get_p_prime() const { return (update_stress_measures(), p_prime); }
  double get_q() const { return (update_stress_measures(), q); }
  double get_I_1() const { return (update_stress_measures(), I_1); }
  double get_I_2() const { return (update_stress_measures(), I_2); }
  double get_I_3() const { return (update_stress_measures(), I_3); }
  double get_J_1() const { return (update_stress_measures(), J_1); }
  double get_J_2() const { return (update_stress_measures(), J_2); }
  double get_J_3() const { return (update_stress_measures(), J_3); }

  double compute_p_prime(const Matrix3d& sigma_prime) const;
  double compute_q(const Matrix3d& sigma_prime) const;
  Matrix3d compute_s(const Matrix3d& sigma_prime, double p_prime) const;
  Matrix3d compute_dq_dsigma_prime(const Matrix3d& sigma_prime, const Matrix3d& s, double q) const;
  void compute_invariants(const Matrix3d& stress, double& I_1, double& I_2, double& I_3, double& J_1, double& J_2,
                          double& J_3) const;
  void compute_principal_stresses(const Matrix3d& stress, double& sigma_1, double& sigma_2, double& sigma_3,
                                  Matrix3d& principal_directions, Matrix3d& principal_stress_matrix) const;

  // Stress helpers for any stress tensor (Lode-dependent models). They read the diagonal and
  // the upper triangle, as compute_q does, and change no member. Gradients are taken with
  // respect to the six independent components, like compute_dq_dsigma_prime: a shear entry
  // is the derivative with respect to that shear stress counted once.
  double compute_J_3(const Matrix3d& sigma_prime) const;
  Matrix3d compute_dJ_3_dsigma_prime(const Matrix3d& sigma_prime) const;
  // Lode angle in the arcsine form of theta_s, in [-pi/6, pi/6]: sin 3 theta = (3 sqrt(3) / 2)
  // J_3 / J_2^(3/2), +pi/6 where the two minor principal stresses are equal.
  double compute_lode_angle(const Matrix3d& sigma_prime) const;
  // Zero where the angle has no derivative: J_2 = 0 and the corners theta = +-pi/6. Both
  // functions take a deviator below 1e-13 times the stress (rounding) for J_2 = 0.
  Matrix3d compute_dlode_angle_dsigma_prime(const Matrix3d& sigma_prime) const;
  // Principal stresses, largest first.
  Eigen::Vector3d compute_principal_stresses(const Matrix3d& sigma_prime) const;

  std::string model_name;
  Vector6d sigma_prime_tilde = Vector6d::Zero();
  Matrix3d sigma_prime = Matrix3d::Zero();
  // The members marked mutable are the measures a DeferredMeasures guard may leave to be
  // computed later.
  mutable Matrix3d sigma_prime_shifted = Matrix3d::Zero();
  Vector6d Delta_epsilon_tilde = Vector6d::Zero();
  Matrix3d Delta_epsilon = Matrix3d::Zero();
  Matrix3d eye = Matrix3d::Identity();
  double stress_shift = 0.0;
  Matrix6d D = Matrix6d::Zero();
  mutable double I_1 = 0.0, I_2 = 0.0, I_3 = 0.0;
  mutable double J_1 = 0.0, J_2 = 0.0, J_3 = 0.0;
  mutable double p_prime_shifted = 0.0;
  mutable double p_prime = 0.0;
  mutable double q = 0.0;
  mutable Matrix3d principal_stress_matrix = Matrix3d::Zero();
  mutable double sigma_1 = 0.0, sigma_2 = 0.0, sigma_3 = 0.0;
  mutable Matrix3d principal_directions = Matrix3d::Zero();
  mutable double equivalent_stress = 0.0;
  mutable double max_shear_stress = 0.0;
  mutable double theta_c = 0.0;
  mutable double theta_s = 0.0;
  mutable double theta_s_bar = 0.0;
  bool solved = false;
  Matrix3d eye_over_3 = Matrix3d::Identity() / 3.0;
  std::string model_type = "None";

 private:
  // Every measure derived from sigma_prime; clears the stale mark.
  void compute_stress_measures() const;
  mutable bool stress_measures_stale = false;
  // Whether a DeferredMeasures guard lives: a property of the running driver, not of the
  // model's state, so a copy or an assignment of a model leaves it as it was.
  struct DeferFlag {
    bool on = false;
    DeferFlag() = default;
    DeferFlag(const DeferFlag&) {}
    DeferFlag& operator=(const DeferFlag&) { return *this; }
  } defer_measures;
};

#pragma once
// Implicit integration of a whole strain increment: backward-Euler closest-point projection
// from the elastic trial, solved by a local Newton iteration with a line search, over
// sub-increments whose size a step-doubling error estimate keeps within STOL (the result of a
// sub-increment extrapolated from its full and two half steps); and the exact
// consistent tangent of the result (through its sub-increments), from the same solve.
//
// One backward-Euler step from (sigma_n, state_n) with the strain increment de solves, for
// x = (sigma, state, delta_lambda),
//   R_sigma = sigma - sigma_n - E(sigma_n, state_n, de - delta_lambda b(sigma, state)) = 0
//   R_state = state - state_n - Q(sigma_n, state_n, de - delta_lambda b) + delta_lambda B(sigma, state) = 0
//   R_f     = f(sigma, state) = 0
// where E and Q are the model's elastic stress and state increments (nonlinear elasticity
// enters through them), b the flow direction and -delta_lambda B the plastic state change.

#include <exception>
#include <string>

#include "ModelFunctions.hpp"
#include "SecondDerivatives.hpp"
#include "Settings.hpp"
#include "SmallLU.hpp"
#include "Types.hpp"

class Implicit {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Implicit(Settings* settings, ModelFunctions* functions) : settings(settings), functions(functions) {}

  // Integrates Delta_epsilon_tilde from (sigma_prime, state); both are replaced by the result
  // and `tangent` receives d sigma_prime_tilde / d Delta_epsilon_tilde. `scale`: the model's
  // state scale (empty: the default of every variable). Throws ImplicitSolveError when no
  // sub-increment down to DT_MIN converges; the arguments are then unchanged.
  void solve(Matrix3d& sigma_prime, VectorXd& state, const Vector6d& Delta_epsilon_tilde, const VectorXd& scale);

  // Local Newton iterations of one backward-Euler step before it counts as failed, and the
  // halvings of the line search within one iteration.
  static constexpr int max_iterations = 25;
  static constexpr int max_halvings = 30;

  Settings* settings;
  ModelFunctions* functions;
  // d sigma_prime_tilde / d Delta_epsilon_tilde of the last solve (engineering shear strains).
  Matrix6d tangent = Matrix6d::Zero();
  // Whether the last solve had a plastic sub-increment; its accepted and rejected sub-increments
  // and the Newton iterations of every step it tried.
  bool plastic = false;
  // Whether the model's stiffness is constant (has_constant_stiffness) and, if so, its D_e, taken
  // once by the last solve.
  bool linear_elastic = false;
  Matrix6d D_constant = Matrix6d::Zero();
  int substeps_accepted = 0;
  int substeps_rejected = 0;
  int newton_iterations = 0;

 private:
  // One backward-Euler step from (s0, q0) over de: the result in (s, q), and with `jacobians`
  // d(s, q)/d(s0, q0) in Phi_x and d(s, q)/d de in Phi_e. Returns false when the Newton
  // iteration fails (the reason in `failure`); a domain error of the model counts as a failure.
  bool step(const Vector6d& s0, const VectorXd& q0, const Vector6d& de, bool jacobians, Vector6d& s, VectorXd& q);
  // The residual at (s, q, dl) and its scaled squared norm (the line-search merit); false when
  // the model raised a domain error there.
  bool residual(const Vector6d& s0, const VectorXd& q0, const Vector6d& de, const Vector6d& s, const VectorXd& q,
                double dl, VectorXd& R, double& merit);
  // a, b and B at (sigma_prime, q), with the lengths of H_s and B_s checked.
  void take_derivatives(const Matrix3d& sigma_prime, const VectorXd& q);
  // The Jacobian of the residual at the point of the last call of residual().
  void jacobian(const Vector6d& s0, const VectorXd& q0, const Vector6d& s, const VectorXd& q, double dl);
  // The elastic increment and its derivatives: Ee = dE/d de_e, Qe = dQ/d de_e, and with
  // `start` also the derivatives with respect to the start stress and state.
  void elastic_increment(const Vector6d& s0, const VectorXd& q0, const Vector6d& de_e, Vector6d& dS, VectorXd& dQ);
  void elastic_jacobians(const Vector6d& s0, const VectorXd& q0, const Vector6d& de_e, bool start);
  // The model's second derivatives, or their differences of its first derivatives (without
  // `flow_terms` only df/dstate, the other blocks zero: what a zero multiplier needs).
  void second_derivatives(const Vector6d& s, const VectorXd& q, bool flow_terms);
  double state_magnitude(Eigen::Index i, double value) const;
  [[noreturn]] void fail(const Vector6d& s0, const VectorXd& q0, const Vector6d& Delta_epsilon_tilde, double dT) const;

  Eigen::Index m = 0;
  // Central differences (for the tangent) or forward ones (for the Newton matrix); whether a
  // step needs its derivatives with respect to its start (not before the first sub-increment,
  // where the derivative carried along is zero).
  bool central = true;
  bool start_needed = true;

  // The storage of a solve's intermediate results, shared by the solves of one thread (a solve
  // reads none of it before writing it), so that the models of a mesh keep none of their own and
  // a solve allocates nothing once the thread has solved a model of the same state length.
  struct Scratch {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    VectorXd state_scale;
    double stress_scale = 1.0, f_scale = 1.0;
    // The last evaluation of the residual: flow direction, gradient, elastic strain increment,
    // plastic state change.
    Vector6d b = Vector6d::Zero(), a = Vector6d::Zero(), de_e = Vector6d::Zero();
    VectorXd B;
    // Elastic derivatives at the current point.
    Matrix6d Ee = Matrix6d::Zero(), Es = Matrix6d::Zero();
    // The derivatives of the last take_derivatives(), and those of the differences.
    Derivatives derivatives, here, plus, minus;
    VectorXd perturbed_state;
    Eigen::MatrixXd Qe, Eq, Qs, Qq;
    SecondDerivatives second;
    // The Newton matrix (factorised in place by `lu`), the step's derivatives with respect to its
    // start (after the first sub-increment only) and its increment, those of the increment so far.
    Eigen::MatrixXd J, Phi_x, Phi_e, Z, Z_full, Z_half, Z_next, work;
    SmallLU lu;
    // The residuals, the Newton correction, an elastic state increment, a line-search state.
    VectorXd residual_now, residual_trial, correction, dQ_work, state_trial;
    // The state of the increment so far, and the ends of its full and half steps.
    VectorXd q_now, q_full, q_half, q_two;
  };
  // The scratch of the running solve: the thread's own, or one of its own for a solve that a
  // model function starts within another solve on the same thread.
  Scratch* w = nullptr;
  // Why the last step failed, and its last scaled residual norm and iterations.
  std::string failure;
  double failure_residual = 0.0;
  int failure_iterations = 0;
};

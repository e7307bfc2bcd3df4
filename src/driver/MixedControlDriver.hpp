#pragma once
// Drives one material point along a mixed-control loading program: in each increment every
// Voigt component is strain- or stress-controlled (more generally, the strains along k
// directions are unknown and k linear combinations of the stresses are prescribed at the end
// of the increment). The unknown strains are found by Newton's method on the tangent of the
// integrated increment (the stress response of a solve to the unknown strains), started from
// the elastic stiffness or a finite-difference tangent, kept by secant (Broyden) updates from
// one iteration and increment to the next, and recomputed by finite differences when the
// iteration slows down. Each trial puts the model back at the start of the increment and solves.
//
// Sub-increments: a solve integrates a straight strain path while the true path of a
// mixed-control increment bends, so each such increment is split into sub-increments under an
// error estimate: a sub-increment is solved in one step and in two half steps, and accepted
// (with the two-half-step result) when the two results differ by at most
// `subincrement_tolerance` in every unknown of the increment; otherwise it shrinks. The
// differences are measured as follows: the stresses relative to the largest stress component;
// the unknown strains as the stress an elastic response to their difference would carry (the
// elastic stiffness at the start of the sub-increment), relative to the same largest stress
// component (without an elastic stiffness: relative to the largest strain component reached);
// each state variable relative to the largest of its values at the start and in the two
// results. The strains matter where every stress is prescribed: there the stresses meet their
// targets by construction and only the strains (and the state) carry the error. The one-step
// solve only serves the estimate: it is converged to a tenth of the tolerance and its unknowns
// and stresses corrected to first order along the tangent. Pure strain control needs no
// sub-increments.
//
// Strength: an increment fails "beyond the model's strength" when the Newton iteration stalls on
// a limit state (the constrained stresses no longer respond along the residual, or it stalls
// past a peak with the tangent asking for a step back), or when, from the last converged state
// after a failure or a rejection of a small sub-increment (and every eight small accepted ones),
// one trial along the path shows the prescribed stresses falling, or rising with under a
// hundredth of the elastic stiffness so slowly that the rest of the target would take more strain
// than the whole path so far. Each look costs one solve, so the verdict comes within a few
// hundred solves of the increment.
//
// After a run the model is in the last converged state; a failure is reported with the
// increment, why it could not be followed or the model's exception, and the rows before it.

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LoadingProgram.hpp"
#include "ModelStepper.hpp"
#include "PointDriver.hpp"
#include "PointFailure.hpp"

struct MixedControlSettings {
  double rtol = 1e-10;               // constraint residual, relative to the largest stress component
  int max_iterations = 30;           // Newton iterations per (sub-)increment
  bool subincrements = true;         // split mixed-control increments under the error estimate
  double subincrement_tolerance = 1e-5;

  // Throws std::invalid_argument naming a setting that cannot be used.
  void check() const;
};

// What the accepted solves of one increment did (the converged solve of each half step of each
// accepted sub-increment): counts summed, alpha of the first (the elastic fraction at the start
// of the increment), unload_reload and plastic when any of them was.
struct IncrementDiagnostics {
  double alpha = std::numeric_limits<double>::quiet_NaN();
  bool plastic = false;  // some part of the increment was integrated as plastic (alpha < 1)
  bool unload_reload = false;
  int pegasus_iterations = 0;
  int substeps_accepted = 0;
  int substeps_rejected = 0;
  int drift_iterations = 0;
};

// IncrementDiagnostics as columns aligned with the rows of a PathRecord: row 0 (no increment
// yet) has alpha NaN, counts 0 and flags false.
struct DiagnosticColumns {
  std::vector<double> alpha;
  std::vector<std::uint8_t> plastic, unload_reload;
  std::vector<long> pegasus_iterations, substeps_accepted, substeps_rejected, drift_iterations;
};

// The states visited: row 0 the start, row n the end of increment n.
struct PathRecord {
  Eigen::Index state_size = 0;
  std::vector<double> strain;    // rows x 6, accumulated strain (engineering shear strains)
  std::vector<double> stress;    // rows x 6
  std::vector<double> state;     // rows x state_size
  std::vector<int> stage;        // per row: the stage of the increment that ended there (-1: row 0)
  std::vector<int> iterations;   // per increment: model solves
  std::vector<int> subincrements;  // per increment: accepted sub-increments
  std::vector<IncrementDiagnostics> diagnostics;  // per increment, when the model reports its solves
  bool has_diagnostics = false;

  Eigen::Index rows() const { return static_cast<Eigen::Index>(stress.size() / 6); }
  DiagnosticColumns diagnostic_columns() const;
};

// A path that could not be followed: the failed point's record (the increment, 0-based; the
// model's exception, when it raised) and why.
struct PathFailure : PointFailure {
  bool happened = false;
  std::string reason;            // why it could not be followed (empty when the model raised)
  bool beyond_strength = false;  // the constrained stresses cannot reach the target at all

  bool failed() const { return happened; }
  // The increment that failed, 1-based; 0 when the path was followed.
  Eigen::Index step() const { return happened ? increment + 1 : 0; }
};

class MixedControlDriver {
 public:
  // Called before every model solve; may throw to abandon the run (an interrupt, a stop request).
  using Check = std::function<void()>;

  MixedControlDriver(ModelStepper& model, const MixedControlSettings& settings, Check check = {});

  // Runs `program` from the model's current stress and state into `record`. An increment that
  // cannot be followed, or in which the model raises a model error (ModelStepper::is_model_error),
  // ends the run with `failure` filled in; any other exception propagates, `failure` naming the
  // increment and holding it too. Either way the model is left in the last converged state and
  // `record` holds the rows up to it.
  void run(LoadingProgram& program, PathRecord& record, PathFailure& failure, const PointDriver::Hook& hook = {});

 private:
  struct Part {  // one (sub-)increment: its known strain increment and its targets at the end
    Vector6d known;
    ConstraintVector target;
  };
  struct Solution {
    ConstraintVector x;  // the unknowns
    Vector6d sigma;      // the stress at the end
    bool model_at_x;     // the model's last solve was at x
    VectorXd state;      // the one-step estimate only: the state variables at its converged unknowns
  };

  void advance(const IncrementControl& control, Vector6d& Delta_epsilon, int& accepted);
  Solution solve(const IncrementControl& control, const Part& part, double fraction, const ConstraintVector* guess,
                 bool estimate_only);
  Vector6d trial(const IncrementControl& control, const Part& part, const ConstraintVector& x);
  bool elastic_tangent(const IncrementControl& control, UnknownDirections& S, Matrix6d* stiffness = nullptr);
  void finite_difference_tangent(const IncrementControl& control, const Part& part, const ConstraintVector& x,
                                 const Vector6d& sigma_x, UnknownDirections& S);
  double subincrement_error(const IncrementControl& control, const Vector6d& sigma_0, const VectorXd& state_0,
                            const Solution& whole, const Vector6d& sigma_2, const VectorXd& state_2,
                            const Vector6d& epsilon_2, const Vector6d& strain_difference);
  // True when, from the last converged state (the strain `reached` so far), the prescribed
  // stresses no longer grow toward the increment's target along the path (`path_rate`: the
  // unknowns per unit of the increment; null for the elastic response to the remaining change):
  // they fall, or their stiffness is below a hundredth of the elastic one and reaching the target
  // at it would take more strain than the whole path so far. One model solve; the model is put back.
  bool stopped_growing(const IncrementControl& control, const ConstraintVector* path_rate, const Vector6d& reached);
  bool limit_state(const IncrementControl& control, const Part& part, const ConstraintVector& x,
                   const Vector6d& sigma_x, const ConstraintVector& r);
  void restore();

  // The accepted solves' diagnostics of the increment under way.
  void read_diagnostics();
  void begin_increment();
  void commit_diagnostics();
  void rollback_diagnostics();

  ModelStepper& model;
  MixedControlSettings settings;
  Check check;

  // The last converged state.
  Vector6d sigma = Vector6d::Zero();
  VectorXd state;
  Vector6d epsilon = Vector6d::Zero();

  // Remembered from one (sub-)increment to the next of the same kind of control.
  IncrementControl kind;
  bool has_kind = false;
  UnknownDirections tangent = UnknownDirections(6, 0);  // d sigma' / d x of the integrated increment
  ConstraintVector rate = ConstraintVector(0);           // unknowns per unit of increment size
  bool has_rate = false;
  ConstraintVector slope = ConstraintVector(0);          // the rate's change per unit of increment size
  bool has_slope = false;
  double fraction = 1.0;  // sub-increment size proposed for the next increment

  int evaluations = 0;  // model solves of the increment under way
  bool reads_diagnostics = false;
  int pending_count = 0;
  IncrementDiagnostics pending;     // the solves read since the last commit
  IncrementDiagnostics increment;   // the committed solves of the increment
  bool increment_started = false;
};

#pragma once
// Integrates a sequence of strain increments on one model: for each row of the input,
// set the increment, solve, and record the stress and the state variables (PointDriver's loop). The model is
// reached only through its virtual interface, so a model written in C++ and one whose
// functions are supplied from another language are driven alike.

#include <Eigen/Dense>

#include "Model.hpp"

class ModelStepper;

using PathMatrix = Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::RowMajor>;
using StateMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class PathDriver {
 public:
  // Rows of strain_increments are Voigt strain increments (engineering shear strains).
  // Returns after each increment: stresses (N x 6) and state variables (N x m). When a row
  // throws, the rows before it are filled in and *rows_completed (if given) counts them; the
  // model stays as the last completed row left it. Polls the interrupt hook once per row.
  static void integrate(Model& model, const Eigen::Ref<const PathMatrix>& strain_increments, PathMatrix& stresses,
                        StateMatrix& states, Eigen::Index* rows_completed = nullptr);
  // The same through a stepper (a model reached through another language's methods).
  static void integrate(ModelStepper& model, const Eigen::Ref<const PathMatrix>& strain_increments,
                        PathMatrix& stresses, StateMatrix& states, Eigen::Index* rows_completed = nullptr);
};

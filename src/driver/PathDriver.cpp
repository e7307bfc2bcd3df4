/*
 * Prepares storage and a plain row pointer for a strain path, then hands the loop to PointDriver.
 * The Model overload wraps the model in a temporary stepper and calls the other, which sizes the
 * outputs from the number of rows and the state length at the start.
 */
#include "PathDriver.hpp"

#include "ModelStepper.hpp"
#include "PointDriver.hpp"

void PathDriver::integrate(Model& model, const Eigen::Ref<const PathMatrix>& strain_increments, PathMatrix& stresses,
                           StateMatrix& states, Eigen::Index* rows_completed) {
  ModelStepper stepper(model);
  integrate(stepper, strain_increments, stresses, states, rows_completed);
}

void PathDriver::integrate(ModelStepper& model, const Eigen::Ref<const PathMatrix>& strain_increments,
                           PathMatrix& stresses, StateMatrix& states, Eigen::Index* rows_completed) {
  const Eigen::Index n = strain_increments.rows();
  const Eigen::Index m = model.state().size();
  stresses.resize(n, 6);
  states.resize(n, m);
  Eigen::Index completed = 0;
  // The destructor passes the count on during unwinding as well, so the caller learns how many
  // rows are valid when one throws.
  struct Count {
    Eigen::Index& completed;
    Eigen::Index* rows_completed;
    ~Count() {
      if (rows_completed != nullptr) *rows_completed = completed;
    }
  } count{completed, rows_completed};
  // A contiguous copy when the rows are not (a block of a larger matrix, say).
  const PathMatrix copy = strain_increments.innerStride() == 1 && strain_increments.outerStride() == 6
                              ? PathMatrix()
                              : PathMatrix(strain_increments);
  // PointDriver steps six doubles per row. A six-column block of an eight-column matrix has outer
  // stride 8 and so goes through the copy, which must outlive the call below.
  const double* rows = copy.size() ? copy.data() : strain_increments.data();
  PointDriver::integrate(model, rows, n, m, stresses.data(), states.data(), completed);
}

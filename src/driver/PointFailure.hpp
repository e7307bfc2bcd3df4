#pragma once
// The record of a material point (or an element test) that failed, used by every driver: which
// point, in which increment, and the exception it raised.

#include <Eigen/Core>

#include <cstddef>
#include <exception>
#include <stdexcept>

struct PointFailure {
  std::size_t point = 0;       // the point's (the test's) index in its batch
  Eigen::Index increment = 0;  // the increment that failed, 0-based; the ones before it are complete
  std::exception_ptr error;    // what it raised (null: it failed without raising)
};

// A call that stops at the first failed point throws this, holding the record.
class PointFailed : public std::runtime_error, public PointFailure {
 public:
  explicit PointFailed(PointFailure failure)
      : std::runtime_error("A material point failed."), PointFailure(std::move(failure)) {}
};

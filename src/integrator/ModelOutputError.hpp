#pragma once
// A model function returned an output of the wrong shape (a state vector of another length):
// a fault of the model, not of the point it was asked about, so it is never retried on a
// smaller substep. A std::invalid_argument to every caller.

#include <stdexcept>

class ModelOutputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

#pragma once
// Thrown by a long native loop when the interrupt hook reports a pending signal; the Python
// bindings turn it into the exception the signal handler raised (KeyboardInterrupt for Ctrl-C).

#include <stdexcept>

class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("Interrupted by a signal.") {}
};

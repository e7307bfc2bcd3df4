#pragma once
// Checks of the integration settings, made where an algorithm first reads a setting: a value
// that would make the algorithm meaningless (a NaN or infinite tolerance, a negative count)
// throws std::invalid_argument naming the setting and its value before anything is computed.

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace setting_checks {

[[noreturn]] inline void reject(const char* name, double value, const std::string& expected) {
  std::ostringstream message;
  message << "Invalid setting " << name << " = " << value << ": it must be " << expected << ".";
  throw std::invalid_argument(message.str());
}

inline void positive_finite(const char* name, double value) {
  if (!(value > 0.0) || !std::isfinite(value)) reject(name, value, "a positive finite number");
}

inline void non_negative_finite(const char* name, double value) {
  if (!(value >= 0.0) || !std::isfinite(value)) reject(name, value, "a finite number at least 0");
}

inline void at_least(const char* name, int value, int minimum) {
  if (value < minimum) {
    throw std::invalid_argument("Invalid setting " + std::string(name) + " = " + std::to_string(value) +
                                ": it must be at least " + std::to_string(minimum) + ".");
  }
}

// The substep settings, in this order: DT_MIN in (0, 1] (a smallest substep beyond the whole
// increment is no substep size at all), STOL positive and finite, EPS in [0, STOL) (an error
// floor at or above the tolerance rejects every substep).
inline void substep_settings(double DT_MIN, double STOL, double EPS) {
  if (!(DT_MIN > 0.0 && DT_MIN <= 1.0)) reject("DT_MIN", DT_MIN, "a positive number at most 1");
  positive_finite("STOL", STOL);
  if (!(EPS >= 0.0 && EPS < STOL)) {
    std::ostringstream expected;
    expected << "a number at least 0 and below STOL = " << STOL;
    reject("EPS", EPS, expected.str());
  }
}

}  // namespace setting_checks

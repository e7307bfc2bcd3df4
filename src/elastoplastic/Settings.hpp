/*
 * Plain values with defaults, paired with a compile-time table that ties each name to its member
 * pointer and description. Code that walks the table can read or set any field of a given object
 * without naming it. Nothing is validated on assignment here; setting_checks holds range tests for
 * algorithms to apply when they read a value.
 */
#pragma once
// Integration settings of an elastoplastic model: solver and scheme names and tolerances.

#include <string>
#include <tuple>

#include "RecordField.hpp"

struct Settings {
  std::string solver = "Explicit";
  std::string method = "ModifiedEuler";
  // An absolute tolerance, not scaled by the stress: the same number is stricter for a model whose
  // f takes larger values.
  double FTOL = 1e-8;
  // As a cosine, 1e-6 is an angle about 0.00006 degrees away from a right angle.
  double LTOL = 1e-6;
  double STOL = 1e-4;
  // Must stay below STOL to pass setting_checks::substep_settings: with STOL at 1e-4, an EPS of
  // 1e-4 is already refused.
  double EPS = 1e-16;
  // Relative to the plastic part: if 0.4 of the increment is elastic, 1e-6 means 6e-7 of the whole
  // increment.
  double DT_MIN = 1e-6;
  int MAXITS_PEG = 10;
  int MAXITS_YSC = 30;
  int NSUB = 10;

  // Every field with what it means, in declaration order: the one list that equality, the
  // Python constructor, attributes and repr, and pickling walk.
  static constexpr auto fields() {
    // A new member needs an entry here as well: without one the code still compiles, but equality
    // ignores the member.
    return std::make_tuple(
        record_field("solver", &Settings::solver,
                     "Integration solver: \"Explicit\" (explicit substepping, default) or \"Implicit\" "
                     "(backward-Euler closest-point projection with its exact consistent tangent; "
                     "Elastoplastic.consistent_tangent)."),
        record_field("method", &Settings::method,
                     "Explicit scheme: \"ModifiedEuler\" (second order, default) or \"RKDP\" "
                     "(Runge-Kutta-Dormand-Prince 5(4))."),
        record_field("FTOL", &Settings::FTOL,
                     "Tolerance on the yield function value (in the units of f): on the surface when abs(f) <= "
                     "FTOL; the drift correction stops there."),
        record_field("LTOL", &Settings::LTOL,
                     "Tolerance of the unload-reload check at a start on the yield surface, on the cosine of the angle "
                     "between the surface normal and the elastic stress increment: from 0 to 1 (1: never an "
                     "unload-reload)."),
        record_field(
            "STOL", &Settings::STOL,
            "Relative error tolerance of a substep: accepted when its error estimate is below STOL. The stress "
            "error is relative to the stress; a state variable's to its magnitude, or to its scale when "
            "smaller (Elastoplastic.get_state_scale)."),
        record_field("EPS", &Settings::EPS, "Lower bound of a substep's relative error estimate."),
        record_field("DT_MIN", &Settings::DT_MIN,
                     "Smallest substep, as a fraction of the plastic part of the increment: above 0, at most 1. "
                     "With the implicit solver the smallest sub-increment of the increment; above 1/2, one "
                     "backward-Euler step per increment without an error estimate."),
        record_field("MAXITS_PEG", &Settings::MAXITS_PEG,
                     "Maximum number of Pegasus iterations when finding the elastic fraction."),
        record_field("MAXITS_YSC", &Settings::MAXITS_YSC,
                     "Maximum number of yield-surface drift correction iterations, at least 1; ValueError beyond."),
        record_field("NSUB", &Settings::NSUB,
                     "Number of subdivisions when the bounds on the elastic fraction are refined (unload-reload)."));
  }

  bool operator==(const Settings& other) const { return fields_equal(*this, other, fields()); }
  bool operator!=(const Settings& other) const { return !(*this == other); }
};

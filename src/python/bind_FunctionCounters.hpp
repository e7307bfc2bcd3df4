/*
 * Works for a bound class whose objects have an accessible counters member with timing, calls and
 * ns.
 */
#pragma once
// Exposes a reference model's call counter and function timer as Python attributes.

#include <pybind11/pybind11.h>

#include "FunctionTimer.hpp"

// Call it once the class is bound; the options are deduced, so any holder or base fits.
template <typename Class, typename... Options>
void add_function_counters(pybind11::class_<Class, Options...>& cls) {
  // Resetting clears calls and ns but leaves timing as it was.
  cls.def_property(
         "timing", [](const Class& c) { return c.counters.timing; }, [](Class& c, bool on) { c.counters.timing = on; },
         "Whether calls of compute_f, compute_derivatives and compute_D_e are timed.")
      .def_property_readonly(
          "function_calls", [](const Class& c) { return c.counters.calls; },
          "Calls of compute_f, compute_derivatives and compute_D_e so far.")
      .def_property_readonly(
          "function_time_ns", [](const Class& c) { return c.counters.ns; },
          "Nanoseconds spent in those calls while timing was on.")
      .def(
          "reset_counters", [](Class& c) { c.counters.calls = c.counters.ns = 0; },
          "Sets the call count and the time to zero.");
}

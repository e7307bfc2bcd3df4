#pragma once
// A compiled library that could not integrate an increment (it asked for a smaller one, it
// returned failure or an error message) or returned a non-finite value. A runtime error, so
// that the drivers treat it as a model error and may try a smaller increment.

#include <stdexcept>
#include <string>

class LibraryError : public std::runtime_error {
 public:
  explicit LibraryError(const std::string& message) : std::runtime_error(message) {}
};

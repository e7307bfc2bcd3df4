#include "DomainError.hpp"

#include <atomic>
#include <stdexcept>

#include "ModelOutputError.hpp"

namespace {
std::atomic<DomainError::ForeignTest> foreign_test{nullptr};
}

void DomainError::set_foreign_test(ForeignTest test) { foreign_test.store(test); }

bool DomainError::is_domain_error(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ModelOutputError&) {
    return false;  // a malformed output: no smaller step mends it
  } catch (const std::invalid_argument&) {
    return true;
  } catch (const std::domain_error&) {
    return true;
  } catch (...) {
    // Anything else (a range error, an interrupt, an exception of the interpreter) is a
    // domain error only when the foreign test says so.
    const DomainError::ForeignTest test = foreign_test.load();
    return test != nullptr && test(error);
  }
}

/*
 * Opens shared libraries, looks up their symbols and serialises calls into those marked not
 * reentrant. open() keeps only weak pointers in its registry, so the callers' shared pointers
 * decide when dlclose runs. find() and CallGuard lock the same non-recursive mutex, so look
 * symbols up before taking a guard on a library that is not reentrant.
 */
#include "SharedLibrary.hpp"

#include <dlfcn.h>

#include <map>
#include <stdexcept>
#include <utility>

SharedLibrary::SharedLibrary(std::string path, bool reentrant)
    : library_path(std::move(path)), is_reentrant(reentrant) {
  // RTLD_LOCAL: two libraries exporting the same symbol (every UMAT is umat_) stay apart.
  handle = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw std::invalid_argument("Cannot open the library '" + library_path +
                                "': " + (reason ? reason : "unknown reason") + ".");
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle != nullptr) dlclose(handle);
}

void* SharedLibrary::find(const std::string& symbol) const {
  std::lock_guard<std::mutex> lock(calls);  // dlerror's state is per thread, dlsym's result is not cached
  return dlsym(handle, symbol.c_str());
}

void* SharedLibrary::require(const std::string& symbol, const std::string& what) const {
  void* address = find(symbol);
  if (address == nullptr) {
    throw std::invalid_argument("The library '" + library_path + "' exports no symbol '" + symbol + "' (" + what +
                                ").");
  }
  return address;
}

// is_reentrant keeps its value from construction, so the destructor's test matches this one and
// unlocks exactly when this locked.
SharedLibrary::CallGuard::CallGuard(const SharedLibrary& library) : library(library) {
  if (!library.is_reentrant) library.calls.lock();
}

SharedLibrary::CallGuard::~CallGuard() {
  if (!library.is_reentrant) library.calls.unlock();
}

std::shared_ptr<const SharedLibrary> SharedLibrary::open(const std::string& path, bool reentrant) {
  static std::mutex registry_lock;
  static std::map<std::pair<std::string, bool>, std::weak_ptr<const SharedLibrary>> registry;
  std::lock_guard<std::mutex> lock(registry_lock);
  // A new key gets an empty weak pointer, which fails to lock just as an expired one does, so both
  // cases load below. If loading throws, the entry stays empty and the next open tries again.
  auto& entry = registry[{path, reentrant}];
  if (auto library = entry.lock()) return library;
  auto library = std::make_shared<const SharedLibrary>(path, reentrant);
  entry = library;
  return library;
}

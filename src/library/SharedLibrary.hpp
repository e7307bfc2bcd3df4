#pragma once
// A shared library opened at run time (dlopen) and its exported symbols. One object per
// opened library, shared by every model that calls into it; the library is closed with the
// last of them. A library marked not reentrant is called under its own lock, one call at a
// time whatever the number of threads.

#include <mutex>
#include <string>

#include <memory>

class SharedLibrary {
 public:
  // The library at path, opened once per (path, reentrant) for the whole process while any
  // model holds it: the models of a library that is not reentrant share its lock.
  static std::shared_ptr<const SharedLibrary> open(const std::string& path, bool reentrant);

  // std::invalid_argument naming the path and the loader's message when it cannot be opened.
  SharedLibrary(std::string path, bool reentrant);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol, or null when the library has none of that name.
  void* find(const std::string& symbol) const;
  // The address of an exported symbol; std::invalid_argument naming the symbol, the library
  // and `what` (what the symbol is for) when it is missing.
  void* require(const std::string& symbol, const std::string& what) const;

  const std::string& path() const { return library_path; }
  bool reentrant() const { return is_reentrant; }

  // Held for the duration of a call into a library that is not reentrant; a no-op otherwise.
  class CallGuard {
   public:
    explicit CallGuard(const SharedLibrary& library);
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

   private:
    const SharedLibrary& library;
  };

 private:
  std::string library_path;
  bool is_reentrant;
  void* handle = nullptr;
  mutable std::mutex calls;
};

// What the machine code of a compiled (numba) model calls outside itself, for a library that
// holds it without Python: numba's memory runtime (the allocations of arrays made inside a
// model function) and the Python C-API entries of numba's exception path. The entry points of
// a compiled model catch every exception of the user's code and return a status, so that the
// exception path never reaches Python: its entries here only keep the link whole (they do
// nothing and report failure). The version script of the export keeps all of it local.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {

using NRT_dtor_function = void (*)(void* ptr, std::size_t size, void* info);

// The layout numba's code reads (it inlines the data pointer's load and the reference count).
struct NRT_MemInfo {
  std::atomic_size_t refct;
  NRT_dtor_function dtor;
  void* dtor_info;
  void* data;
  std::size_t size;
  void* external_allocator;
};

void* NRT_Allocate(std::size_t size) { return std::malloc(size); }
void NRT_Free(void* ptr) { std::free(ptr); }

namespace {

// The data allocated with the MemInfo, right after it: freed with it.
void release_with_meminfo(void*, std::size_t, void*) {}

NRT_MemInfo* new_meminfo(void* data, std::size_t size, NRT_dtor_function dtor, void* info) {
  auto* mi = static_cast<NRT_MemInfo*>(std::malloc(sizeof(NRT_MemInfo)));
  if (mi == nullptr) return nullptr;
  new (&mi->refct) std::atomic_size_t(1);
  mi->dtor = dtor;
  mi->dtor_info = info;
  mi->data = data;
  mi->size = size;
  mi->external_allocator = nullptr;
  return mi;
}

// A variable-size allocation's data is its own block; the user's destructor (in dtor_info) first.
void release_varsize(void* data, std::size_t size, void* info) {
  if (info != nullptr) reinterpret_cast<NRT_dtor_function>(info)(data, size, nullptr);
  std::free(data);
}

}  // namespace

NRT_MemInfo* NRT_MemInfo_alloc_aligned(std::size_t size, unsigned align) {
  if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
  // One block: the MemInfo, then the data at the next multiple of align.
  const std::size_t header = (sizeof(NRT_MemInfo) + align - 1) / align * align;
  auto* block = static_cast<char*>(std::aligned_alloc(align, (header + size + align - 1) / align * align));
  if (block == nullptr) return nullptr;
  auto* mi = reinterpret_cast<NRT_MemInfo*>(block);
  new (&mi->refct) std::atomic_size_t(1);
  mi->dtor = release_with_meminfo;
  mi->dtor_info = nullptr;
  mi->data = block + header;
  mi->size = size;
  mi->external_allocator = nullptr;
  return mi;
}

NRT_MemInfo* NRT_MemInfo_alloc(std::size_t size) { return NRT_MemInfo_alloc_aligned(size, 0); }
NRT_MemInfo* NRT_MemInfo_alloc_safe(std::size_t size) { return NRT_MemInfo_alloc(size); }
NRT_MemInfo* NRT_MemInfo_alloc_safe_aligned(std::size_t size, unsigned align) {
  return NRT_MemInfo_alloc_aligned(size, align);
}

NRT_MemInfo* NRT_MemInfo_new(void* data, std::size_t size, NRT_dtor_function dtor, void* info) {
  return new_meminfo(data, size, dtor, info);
}

NRT_MemInfo* NRT_MemInfo_new_varsize(std::size_t size) {
  void* data = std::malloc(size);
  return data != nullptr ? new_meminfo(data, size, release_varsize, nullptr) : nullptr;
}

NRT_MemInfo* NRT_MemInfo_new_varsize_dtor(std::size_t size, NRT_dtor_function dtor) {
  void* data = std::malloc(size);
  return data != nullptr ? new_meminfo(data, size, release_varsize, reinterpret_cast<void*>(dtor)) : nullptr;
}

void* NRT_MemInfo_varsize_alloc(NRT_MemInfo* mi, std::size_t size) {
  mi->data = std::malloc(size);
  mi->size = size;
  return mi->data;
}

void* NRT_MemInfo_varsize_realloc(NRT_MemInfo* mi, std::size_t size) {
  void* data = std::realloc(mi->data, size);
  if (data == nullptr) return nullptr;
  mi->data = data;
  mi->size = size;
  return data;
}

void NRT_MemInfo_varsize_free(NRT_MemInfo* mi, void* ptr) {
  std::free(ptr);
  if (ptr == mi->data) mi->data = nullptr;
}

void NRT_MemInfo_call_dtor(NRT_MemInfo* mi) {
  if (mi->dtor != nullptr && mi->dtor != release_with_meminfo) mi->dtor(mi->data, mi->size, mi->dtor_info);
  std::free(mi);  // the MemInfo, and the data of NRT_MemInfo_alloc with it
}

// The exception path of numba's code (never taken: see above).
void* PyExc_RuntimeError = nullptr;
void* PyExc_StopIteration = nullptr;
void* PyExc_SystemError = nullptr;
void* PyExc_ValueError = nullptr;
void* PyExc_IndexError = nullptr;
void* PyExc_TypeError = nullptr;
void* PyBytes_FromStringAndSize(const char*, long) { return nullptr; }
void PyErr_Clear() {}
void PyErr_SetNone(void*) {}
void PyErr_SetString(void*, const char*) {}
void PyErr_WriteUnraisable(void*) {}
long PyObject_Hash(void*) { return -1; }
void* PyTuple_Pack(long, ...) { return nullptr; }
void* PyUnicode_FromKindAndData(int, const void*, long) { return nullptr; }
void* PyUnicode_FromString(const char*) { return nullptr; }
void Py_DecRef(void*) {}
void Py_IncRef(void*) {}
int numba_do_raise(void*) { return 0; }
void numba_gil_ensure(void*) {}
void numba_gil_release(void*) {}
void* numba_runtime_build_excinfo_struct(void*, void*) { return nullptr; }
void* numba_unpickle(const char*, int, const char*) { return nullptr; }

}  // extern "C"

// The Abaqus UMAT entry point of an exported library (Fortran calling convention: every
// argument by reference, the length of CMNAME appended). Hosts pass null for what they do not
// have (Kratos: PNEWDT, DROT, COORDS, TEMP, DFGRD0, DFGRD1), so nothing is read or written
// through a pointer that is not checked first.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "ExportedLibrary.hpp"
#include "InterfaceConventions.hpp"
#include "Log.hpp"
#include "MaterialIncrement.hpp"

namespace {

// What the library holds, looked up once as it is loaded: every call reads it.
const ExportedLibrary& library = exported_library();

// The PNEWDT a failed increment asks for: a quarter of the increment.
constexpr double retry_fraction = 0.25;

// Abaqus's CMNAME is CHARACTER*80.
constexpr int cmname_capacity = 80;

// The material CMNAME names (case-insensitive, trailing blanks ignored), or the only one. A
// library of one model never reads CMNAME: a C host (Kratos) may pass no hidden length, and
// whatever sits in its place is no length at all. Otherwise the length is taken as at most 80
// characters and the name ends at its first NUL.
std::ptrdiff_t material_for(const char* cmname, int length) {
  const auto& materials = library.materials;
  if (materials.size() == 1) return 0;
  if (cmname == nullptr) return -1;
  const int capacity = length > 0 && length < cmname_capacity ? length : cmname_capacity;
  std::string name(cmname, strnlen(cmname, static_cast<std::size_t>(capacity)));
  name.erase(name.find_last_not_of(' ') + 1);
  for (std::size_t k = 0; k < materials.size(); ++k) {
    const char* own = materials[k].name;
    if (std::strlen(own) == name.size() && std::equal(name.begin(), name.end(), own, [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        })) {
      return static_cast<std::ptrdiff_t>(k);
    }
  }
  return -1;
}

const InterfaceConventions::Layout* layout_for(int ndi, int nshr, int ntens) {
  if (ndi == 3 && nshr == 3 && ntens == 6) {
    // The library's order, looked up once.
    static const InterfaceConventions::Layout* const layout_3d =
        std::strcmp(exported_library().umat_order, "kratos") == 0 ? &InterfaceConventions::umat_3d_kratos
                                                                  : &InterfaceConventions::umat_3d;
    return layout_3d;
  }
  if (ndi == 3 && nshr == 1 && ntens == 4) return &InterfaceConventions::umat_plane_strain;
  return nullptr;
}

int value(const int* p) { return p != nullptr ? *p : 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) void umat_(
    double* stress, double* statev, double* ddsdde, double* /*sse*/, double* /*spd*/, double* /*scd*/, double* /*rpl*/,
    double* /*ddsddt*/, double* /*drplde*/, double* /*drpldt*/, const double* /*stran*/, const double* dstran,
    const double* /*time*/, const double* /*dtime*/, const double* /*temp*/, const double* /*dtemp*/,
    const double* /*predef*/, const double* /*dpred*/, const char* cmname, const int* ndi, const int* nshr,
    const int* ntens, const int* nstatv, const double* props, const int* nprops, const double* /*coords*/,
    const double* /*drot*/, double* pnewdt, const double* /*celent*/, const double* /*dfgrd0*/,
    const double* /*dfgrd1*/, const int* /*noel*/, const int* /*npt*/, const int* /*layer*/, const int* /*kspt*/,
    const int* /*kstep*/, const int* /*kinc*/, int cmname_length) {
  // A smaller increment asked for, where the host passed PNEWDT.
  const auto retry = [&] {
    if (pnewdt != nullptr) *pnewdt = std::min(*pnewdt, retry_fraction);
  };
  const auto fail = [&](const std::string& why) {
    LOG(error, "umat") << why;
    retry();
  };
  const InterfaceConventions::Layout* layout = layout_for(value(ndi), value(nshr), value(ntens));
  if (layout == nullptr) {
    fail("NDI " + std::to_string(value(ndi)) + ", NSHR " + std::to_string(value(nshr)) + ", NTENS " +
         std::to_string(value(ntens)) + " is neither 3D (3, 3, 6) nor plane strain (3, 1, 4).");
    return;
  }
  const std::ptrdiff_t index = material_for(cmname, cmname_length);
  if (index < 0) {
    fail("CMNAME names none of the models of this library (their names are in its info).");
    return;
  }
  const ExportedMaterial& material = library.materials[static_cast<std::size_t>(index)];
  const int m = material.n_state;
  if (stress == nullptr || dstran == nullptr || (m > 0 && statev == nullptr) || value(nstatv) < m) {
    fail(std::string(material.name) + " needs STRESS, DSTRAN and " + std::to_string(m) +
         " state variables in STATEV; NSTATV is " + std::to_string(value(nstatv)) + ".");
    return;
  }
  const Vector6d sigma_old = InterfaceConventions::to_model(*layout, stress);
  const Vector6d d_eps = InterfaceConventions::to_model(*layout, dstran);
  Vector6d sigma_new;
  Matrix6d tangent;
  // The state is integrated into STATEV in place only once it is known to be good.
  double* out = MaterialIncrement::state_scratch(m);
  const MaterialIncrement::Outcome outcome =
      MaterialIncrement::integrate(static_cast<std::size_t>(index), props, value(nprops), sigma_old, statev, d_eps,
                                   layout->ntens, sigma_new, out, ddsdde != nullptr ? &tangent : nullptr);
  // The slot after the model's state variables, when the host gives one: 0 after an increment
  // that was integrated, 1 after one that failed (the stress and state then stay at their
  // start values): how a host that passes no PNEWDT learns of a failure.
  if (value(nstatv) > m) statev[m] = outcome.ok ? 0.0 : 1.0;
  if (!outcome.ok) {
    retry();  // the log has the reason already
    Matrix6d D_e;
    if (ddsdde != nullptr &&
        MaterialIncrement::elastic(static_cast<std::size_t>(index), props, value(nprops), sigma_old, statev, D_e).ok) {
      InterfaceConventions::tangent_to_host(*layout, D_e, ddsdde);
    }
    return;
  }
  InterfaceConventions::to_host(*layout, sigma_new, stress);
  std::copy(out, out + m, statev);
  if (ddsdde != nullptr) InterfaceConventions::tangent_to_host(*layout, tangent, ddsdde);
}

// The same without the trailing underscore (a C host, or Kratos with IS_FORTRAN_UDSM false).
extern "C" __attribute__((visibility("default"))) void umat(
    double* stress, double* statev, double* ddsdde, double* sse, double* spd, double* scd, double* rpl, double* ddsddt,
    double* drplde, double* drpldt, const double* stran, const double* dstran, const double* time, const double* dtime,
    const double* temp, const double* dtemp, const double* predef, const double* dpred, const char* cmname,
    const int* ndi, const int* nshr, const int* ntens, const int* nstatv, const double* props, const int* nprops,
    const double* coords, const double* drot, double* pnewdt, const double* celent, const double* dfgrd0,
    const double* dfgrd1, const int* noel, const int* npt, const int* layer, const int* kspt, const int* kstep,
    const int* kinc, int cmname_length) {
  umat_(stress, statev, ddsdde, sse, spd, scd, rpl, ddsddt, drplde, drpldt, stran, dstran, time, dtime, temp, dtemp,
        predef, dpred, cmname, ndi, nshr, ntens, nstatv, props, nprops, coords, drot, pnewdt, celent, dfgrd0, dfgrd1,
        noel, npt, layer, kspt, kstep, kinc, cmname_length);
}

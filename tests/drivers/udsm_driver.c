/* A host of our own for an exported UDSM library: it loads the library at run time, asks for
 * the model's name, counts and attributes (GetModelName, GetParamCount, GetStateVarCount,
 * tasks 4 and 5), initialises the state (task 1), then per increment asks for the stresses
 * (task 2) and the stiffness (task 3) from the start of the increment, as Plaxis does.
 *
 *   udsm_driver LIBRARY [--imod K] < input > output
 *
 * input: NPROPS, Props, the start Sig0 (6), N, then N rows of dEps (6). output: the line
 * "model NAME params P statevars M nstat M nonsym A strsdep B timedep C tang D", the line
 * "names NAME1 NAME2 ..." (parameters, then state variables), the line "state0 ..." (task 1),
 * then one line per increment "Sig... | StVar... | D (column-major)... | ipl iAbort" with 17
 * significant digits. An increment that aborts is not taken. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*user_mod_t)(const int*, const int*, const int*, const int*, const int*, const int*, const int*,
                           const double*, const double*, const double*, const double*, const double*, const double*,
                           const double*, const double*, double*, const double*, double*, double*, double*, double*,
                           double*, int*, int*, int*, int*, int*, int*, int*, int*, int*);
typedef void (*count_t)(const int*, int*);
typedef void (*name_t)(const int*, const int*, char*);

static void* symbol(void* library, const char* name) {
  void* s = dlsym(library, name);
  if (s == NULL) {
    fprintf(stderr, "udsm_driver: no %s in the library\n", name);
    exit(2);
  }
  return s;
}

/* A UDSM name: its first character holds the length. */
static void print_name(const char* name) { printf(" %.*s", (int)(unsigned char)name[0], name + 1); }

int main(int argc, char** argv) {
  int imod = 1;
  if (argc < 2) {
    fprintf(stderr, "usage: udsm_driver LIBRARY [--imod K] < input\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--imod") == 0 && i + 1 < argc) imod = atoi(argv[++i]);
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "udsm_driver: %s\n", dlerror());
    return 2;
  }
  user_mod_t user_mod = (user_mod_t)symbol(library, "User_Mod");
  void (*model_count)(int*) = (void (*)(int*))symbol(library, "GetModelCount");
  void (*model_name)(const int*, char*) = (void (*)(const int*, char*))symbol(library, "GetModelName");
  count_t param_count = (count_t)symbol(library, "GetParamCount");
  count_t state_count = (count_t)symbol(library, "GetStateVarCount");
  name_t param_name = (name_t)symbol(library, "GetParamName");
  name_t state_name = (name_t)symbol(library, "GetStateVarName");

  int nprops, n, models = 0, params = 0, statevars = 0;
  if (scanf("%d", &nprops) != 1) return 2;
  double* props = calloc(nprops + 50, sizeof(double)); /* Plaxis passes 50 */
  for (int i = 0; i < nprops; ++i) {
    if (scanf("%lf", &props[i]) != 1) return 2;
  }
  double sig0[6], sig[6], deps_all[12] = {0}, D[36], swp0 = 0, swp = 0, bulkw = 0;
  for (int i = 0; i < 6; ++i) {
    if (scanf("%lf", &sig0[i]) != 1) return 2;
  }
  if (scanf("%d", &n) != 1) return 2;
  double* deps = malloc(sizeof(double) * 6 * (n > 0 ? n : 1));
  for (int i = 0; i < 6 * n; ++i) {
    if (scanf("%lf", &deps[i]) != 1) return 2;
  }
  model_count(&models);
  if (imod > models) {
    fprintf(stderr, "udsm_driver: the library holds %d models\n", models);
    return 2;
  }
  char name[256];
  model_name(&imod, name);
  param_count(&imod, &params);
  state_count(&imod, &statevars);
  int zero = 0, one = 1, nstat = 0, nonsym = -1, strsdep = -1, timedep = -1, tang = -1, ipl = 0, abort_ = 0;
  int prjdir[10] = {0}, prjlen = 0, step = 1, iter = 1, el = 1, ip = 1;
  double x = 0, y = 0, z = 0, time0 = 0, dtime = 1;
  int task = 4;
  double dummy[64] = {0};
  user_mod(&task, &imod, &zero, &step, &iter, &el, &ip, &x, &y, &z, &time0, &dtime, props, sig0, &swp0, dummy, deps_all,
           D, &bulkw, sig, &swp, dummy, &ipl, &nstat, &nonsym, &strsdep, &timedep, &tang, prjdir, &prjlen, &abort_);
  task = 5;
  user_mod(&task, &imod, &zero, &step, &iter, &el, &ip, &x, &y, &z, &time0, &dtime, props, sig0, &swp0, dummy, deps_all,
           D, &bulkw, sig, &swp, dummy, &ipl, &nstat, &nonsym, &strsdep, &timedep, &tang, prjdir, &prjlen, &abort_);
  printf("model");
  print_name(name);
  printf(" params %d statevars %d nstat %d nonsym %d strsdep %d timedep %d tang %d\nnames", params, statevars, nstat,
         nonsym, strsdep, timedep, tang);
  for (int i = 1; i <= params; ++i) {
    param_name(&imod, &i, name);
    print_name(name);
  }
  for (int i = 1; i <= statevars; ++i) {
    state_name(&imod, &i, name);
    print_name(name);
  }
  double* statev0 = calloc(nstat + 1, sizeof(double));
  double* statev = calloc(nstat + 1, sizeof(double));
  task = 1;
  user_mod(&task, &imod, &zero, &step, &iter, &el, &ip, &x, &y, &z, &time0, &dtime, props, sig0, &swp0, statev0,
           deps_all, D, &bulkw, sig, &swp, statev, &ipl, &nstat, &nonsym, &strsdep, &timedep, &tang, prjdir, &prjlen,
           &abort_);
  printf("\nstate0");
  for (int i = 0; i < nstat; ++i) printf(" %.17g", statev0[i]);
  printf("\n");
  (void)one;
  for (int k = 0; k < n; ++k) {
    memcpy(deps_all, deps + 6 * k, sizeof(double) * 6);
    abort_ = 0;
    ipl = 0;
    task = 2;
    user_mod(&task, &imod, &zero, &step, &iter, &el, &ip, &x, &y, &z, &time0, &dtime, props, sig0, &swp0, statev0,
             deps_all, D, &bulkw, sig, &swp, statev, &ipl, &nstat, &nonsym, &strsdep, &timedep, &tang, prjdir, &prjlen,
             &abort_);
    int aborted = abort_;
    task = 3;
    memset(D, 0, sizeof D);
    user_mod(&task, &imod, &zero, &step, &iter, &el, &ip, &x, &y, &z, &time0, &dtime, props, sig0, &swp0, statev0,
             deps_all, D, &bulkw, dummy, &swp, dummy, &ipl, &nstat, &nonsym, &strsdep, &timedep, &tang, prjdir, &prjlen,
             &abort_);
    for (int i = 0; i < 6; ++i) printf("%.17g ", sig[i]);
    printf("| ");
    for (int i = 0; i < nstat; ++i) printf("%.17g ", statev[i]);
    printf("| ");
    for (int i = 0; i < 36; ++i) printf("%.17g ", D[i]);
    printf("| %d %d\n", ipl, aborted | abort_);
    if (aborted | abort_) continue;
    memcpy(sig0, sig, sizeof sig);
    memcpy(statev0, statev, sizeof(double) * nstat);
    ++step;
  }
  return 0;
}

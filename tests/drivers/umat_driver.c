/* A host of our own for an exported UMAT library: it loads the library at run time and calls
 * umat_ increment by increment, as an FE code does at one material point, with every argument
 * by reference and the length of CMNAME last.
 *
 *   umat_driver LIBRARY [--null-pnewdt] [--threads T] [--cmname NAME] [--repeat R] < input > output
 *
 * input (whitespace-separated): NDI NSHR NTENS NSTATV NPROPS, PROPS, the start STRESS and
 * STATEV, the number of increments N, then N rows of DSTRAN. output: one line per increment,
 * "STRESS... | STATEV... | DDSDDE (column-major)... | PNEWDT" with 17 significant digits
 * (PNEWDT "null" when none is passed). With --threads T the path runs on T threads at once and
 * the driver fails unless every thread got the same numbers. With --repeat R the path runs R
 * times more on one thread, timed, and the best run's seconds per increment go to standard
 * error as "seconds_per_increment S" (the benchmarks read it). */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*umat_t)(double*, double*, double*, double*, double*, double*, double*, double*, double*, double*,
                       const double*, const double*, const double*, const double*, const double*, const double*,
                       const double*, const double*, const char*, const int*, const int*, const int*, const int*,
                       const double*, const int*, const double*, const double*, double*, const double*, const double*,
                       const double*, const int*, const int*, const int*, const int*, const int*, const int*, int);

static umat_t umat;
static int ndi, nshr, ntens, nstatv, nprops, n, null_pnewdt;
static double *props, *stress0, *statev0, *dstran;
static const char* cmname = "";

/* One run of the path; the results of every increment in out (ntens + nstatv + ntens^2 + 1). */
static void* run(void* out_) {
  double* out = out_;
  const int width = ntens + nstatv + ntens * ntens + 1;
  double* stress = malloc(sizeof(double) * ntens);
  double* statev = malloc(sizeof(double) * (nstatv > 0 ? nstatv : 1));
  double* stran = calloc(ntens, sizeof(double));
  double* ddsdde = malloc(sizeof(double) * ntens * ntens);
  memcpy(stress, stress0, sizeof(double) * ntens);
  memcpy(statev, statev0, sizeof(double) * nstatv);
  double sse = 0, spd = 0, scd = 0, rpl = 0, ddsddt[6] = {0}, drplde[6] = {0}, drpldt = 0;
  double time[2] = {0, 0}, dtime = 1, temp = 0, dtemp = 0, predef = 0, dpred = 0, celent = 1;
  double coords[3] = {0, 0, 0}, drot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, dfgrd[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int noel = 1, npt = 1, layer = 1, kspt = 1, kstep = 1;
  for (int k = 0; k < n; ++k) {
    int kinc = k + 1;
    double pnewdt = 1.0;
    const double* d = dstran + (size_t)k * ntens;
    memset(ddsdde, 0, sizeof(double) * ntens * ntens);
    umat(stress, statev, ddsdde, &sse, &spd, &scd, &rpl, ddsddt, drplde, &drpldt, stran, d, time, &dtime, &temp, &dtemp,
         &predef, &dpred, cmname, &ndi, &nshr, &ntens, &nstatv, props, &nprops, coords, drot,
         null_pnewdt ? NULL : &pnewdt, &celent, dfgrd, dfgrd, &noel, &npt, &layer, &kspt, &kstep, &kinc,
         (int)strlen(cmname));
    double* row = out + (size_t)k * width;
    memcpy(row, stress, sizeof(double) * ntens);
    memcpy(row + ntens, statev, sizeof(double) * nstatv);
    memcpy(row + ntens + nstatv, ddsdde, sizeof(double) * ntens * ntens);
    row[width - 1] = pnewdt;
    /* An increment the UMAT could not integrate is not taken: the host would retry it smaller. */
    if (!null_pnewdt && pnewdt < 1.0) continue;
    for (int i = 0; i < ntens; ++i) stran[i] += d[i];
    time[0] += dtime;
    time[1] += dtime;
  }
  free(stress);
  free(statev);
  free(stran);
  free(ddsdde);
  return NULL;
}

static double* read_doubles(int count) {
  double* v = malloc(sizeof(double) * (count > 0 ? count : 1));
  for (int i = 0; i < count; ++i) {
    if (scanf("%lf", &v[i]) != 1) {
      fprintf(stderr, "umat_driver: the input ends early\n");
      exit(2);
    }
  }
  return v;
}

int main(int argc, char** argv) {
  int threads = 1, repeat = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: umat_driver LIBRARY [--null-pnewdt] [--threads T] [--cmname NAME] < input\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--null-pnewdt") == 0) null_pnewdt = 1;
    else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
    else if (strcmp(argv[i], "--cmname") == 0 && i + 1 < argc) cmname = argv[++i];
    else if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = atoi(argv[++i]);
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "umat_driver: %s\n", dlerror());
    return 2;
  }
  umat = (umat_t)dlsym(library, "umat_");
  if (umat == NULL) {
    fprintf(stderr, "umat_driver: no umat_ in %s\n", argv[1]);
    return 2;
  }
  if (scanf("%d %d %d %d %d", &ndi, &nshr, &ntens, &nstatv, &nprops) != 5) return 2;
  props = read_doubles(nprops);
  stress0 = read_doubles(ntens);
  statev0 = read_doubles(nstatv);
  if (scanf("%d", &n) != 1) return 2;
  dstran = read_doubles(n * ntens);
  const int width = ntens + nstatv + ntens * ntens + 1;
  double** outs = malloc(sizeof(double*) * threads);
  pthread_t* ids = malloc(sizeof(pthread_t) * threads);
  for (int t = 0; t < threads; ++t) {
    outs[t] = calloc((size_t)n * width, sizeof(double));
    pthread_create(&ids[t], NULL, run, outs[t]);
  }
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  for (int t = 1; t < threads; ++t) {
    if (memcmp(outs[0], outs[t], sizeof(double) * (size_t)n * width) != 0) {
      fprintf(stderr, "umat_driver: thread %d got other numbers than thread 0\n", t);
      return 1;
    }
  }
  if (repeat > 0) {
    double best = 1e300;
    double* scratch = calloc((size_t)n * width, sizeof(double));
    for (int r = 0; r < repeat; ++r) {
      struct timespec t0, t1;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      run(scratch);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      const double seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
      if (seconds < best) best = seconds;
    }
    fprintf(stderr, "seconds_per_increment %.9g\n", best / n);
    free(scratch);
  }
  for (int k = 0; k < n; ++k) {
    const double* row = outs[0] + (size_t)k * width;
    for (int i = 0; i < width - 1; ++i) {
      printf("%.17g ", row[i]);
      if (i == ntens - 1 || i == ntens + nstatv - 1) printf("| ");
    }
    if (null_pnewdt) printf("| null\n");
    else printf("| %.17g\n", row[width - 1]);
  }
  return 0;
}

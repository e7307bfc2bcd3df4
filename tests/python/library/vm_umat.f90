! Von Mises plasticity with linear isotropic hardening: radial return and its consistent
! tangent. PROPS: E, nu, initial yield stress, hardening modulus; STATEV(1): the equivalent
! plastic strain. Tension positive, engineering shear strains, as a UMAT is called.
subroutine umat(stress, statev, ddsdde, sse, spd, scd, rpl, ddsddt, drplde, drpldt, stran, dstran, &
                time, dtime, temp, dtemp, predef, dpred, cmname, ndi, nshr, ntens, nstatv, props, &
                nprops, coords, drot, pnewdt, celent, dfgrd0, dfgrd1, noel, npt, layer, kspt, kstep, kinc)
  implicit none
  character(len=80) :: cmname
  integer :: ndi, nshr, ntens, nstatv, nprops, noel, npt, layer, kspt, kstep, kinc
  double precision :: stress(ntens), statev(nstatv), ddsdde(ntens, ntens), sse, spd, scd, rpl
  double precision :: ddsddt(ntens), drplde(ntens), drpldt, stran(ntens), dstran(ntens), time(2), dtime
  double precision :: temp, dtemp, predef(1), dpred(1), props(nprops), coords(3), drot(3, 3), pnewdt
  double precision :: celent, dfgrd0(3, 3), dfgrd1(3, 3)
  double precision :: E, nu, sy0, H, G, K, lam, p, q, f, dl, theta, gam, sy
  double precision :: s(6), n(6), w(6)
  integer :: i, j
  E = props(1); nu = props(2); sy0 = props(3); H = props(4)
  G = E / (2d0 * (1d0 + nu)); K = E / (3d0 * (1d0 - 2d0 * nu)); lam = K - 2d0 * G / 3d0
  ddsdde = 0d0
  do i = 1, 3
    do j = 1, 3
      ddsdde(i, j) = lam
    end do
    ddsdde(i, i) = lam + 2d0 * G
    ddsdde(i + 3, i + 3) = G
  end do
  stress = stress + matmul(ddsdde, dstran)
  p = (stress(1) + stress(2) + stress(3)) / 3d0
  s = stress; s(1:3) = s(1:3) - p
  ! s:s with each shear stress counted twice
  w = 1d0; w(4:6) = 2d0
  q = sqrt(1.5d0 * sum(w * s * s))
  sy = sy0 + H * statev(1)
  f = q - sy
  if (f <= 0d0) return
  dl = f / (3d0 * G + H)
  theta = 1d0 - 3d0 * G * dl / q
  stress = theta * s; stress(1:3) = stress(1:3) + p
  statev(1) = statev(1) + dl
  ! C = K 1x1 + 2 G theta I_dev - 2 G gam n x n, n = s / |s| in tensor components
  n = s / sqrt(sum(w * s * s))
  gam = 3d0 * G / (3d0 * G + H) - (1d0 - theta)
  ddsdde = 0d0
  do i = 1, 3
    do j = 1, 3
      ddsdde(i, j) = K - 2d0 * G * theta / 3d0
    end do
    ddsdde(i, i) = K + 4d0 * G * theta / 3d0
    ddsdde(i + 3, i + 3) = G * theta
  end do
  do i = 1, 6
    do j = 1, 6
      ddsdde(i, j) = ddsdde(i, j) - 2d0 * G * gam * n(i) * n(j)
    end do
  end do
end subroutine umat

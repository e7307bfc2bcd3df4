! Von Mises plasticity with linear isotropic hardening: the radial return of one increment and its
! consistent tangent, shared by the UMAT and the UDSM of the tests. props: E, nu, initial yield
! stress, hardening modulus; eqps: the equivalent plastic strain. Tension positive, engineering
! shear strains, components in the caller's order (the model is isotropic).
subroutine vm_return(sig0, eqps0, deps, props, sig, eqps, D)
  implicit none
  double precision, intent(in) :: sig0(6), eqps0, deps(6), props(*)
  double precision, intent(out) :: sig(6), eqps, D(6, 6)
  double precision :: E, nu, sy0, H, G, K, p, q, f, dl, theta, gam, s(6), n(6), w(6)
  integer :: i, j
  E = props(1); nu = props(2); sy0 = props(3); H = props(4)
  G = E / (2d0 * (1d0 + nu)); K = E / (3d0 * (1d0 - 2d0 * nu))
  call isotropic_stiffness(E, nu, D)
  sig = sig0 + matmul(D, deps)
  eqps = eqps0
  p = (sig(1) + sig(2) + sig(3)) / 3d0
  s = sig; s(1:3) = s(1:3) - p
  w = 1d0; w(4:6) = 2d0
  q = sqrt(1.5d0 * sum(w * s * s))
  f = q - (sy0 + H * eqps0)
  if (f <= 0d0) return
  dl = f / (3d0 * G + H)
  theta = 1d0 - 3d0 * G * dl / q
  sig = theta * s; sig(1:3) = sig(1:3) + p
  eqps = eqps0 + dl
  n = s / sqrt(sum(w * s * s))
  gam = 3d0 * G / (3d0 * G + H) - (1d0 - theta)
  D = 0d0
  do i = 1, 3
    do j = 1, 3
      D(i, j) = K - 2d0 * G * theta / 3d0
    end do
    D(i, i) = K + 4d0 * G * theta / 3d0
    D(i + 3, i + 3) = G * theta
  end do
  do i = 1, 6
    do j = 1, 6
      D(i, j) = D(i, j) - 2d0 * G * gam * n(i) * n(j)
    end do
  end do
end subroutine vm_return

! The isotropic elastic stiffness: lambda + 2 G on the normal diagonal, G on the shear diagonal.
subroutine isotropic_stiffness(E, nu, D)
  implicit none
  double precision, intent(in) :: E, nu
  double precision, intent(out) :: D(6, 6)
  double precision :: G, lam
  integer :: i
  G = E / (2d0 * (1d0 + nu)); lam = E * nu / ((1d0 + nu) * (1d0 - 2d0 * nu))
  D = 0d0
  D(1:3, 1:3) = lam
  do i = 1, 3
    D(i, i) = lam + 2d0 * G
    D(i + 3, i + 3) = G
  end do
end subroutine isotropic_stiffness

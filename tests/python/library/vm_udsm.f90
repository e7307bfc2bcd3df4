! A UDSM of two models. Model 1: von Mises with linear isotropic hardening (Props: E, nu,
! initial yield stress, hardening modulus; StVar(1): the equivalent plastic strain), the same
! radial return as vm_umat.f90. Model 2: elastic with a shear modulus of its own for each shear
! component (Props: E, nu; G_xy = G, G_yz = 2 G, G_zx = 3 G), so that the order of the
! components shows. Components xx, yy, zz, xy, yz, zx, tension positive, engineering shear.
subroutine vm_return(sig0, eqps0, deps, props, sig, eqps, D)
  implicit none
  double precision, intent(in) :: sig0(6), eqps0, deps(6), props(*)
  double precision, intent(out) :: sig(6), eqps, D(6, 6)
  double precision :: E, nu, sy0, H, G, K, lam, p, q, f, dl, theta, gam, s(6), n(6), w(6)
  integer :: i, j
  E = props(1); nu = props(2); sy0 = props(3); H = props(4)
  G = E / (2d0 * (1d0 + nu)); K = E / (3d0 * (1d0 - 2d0 * nu)); lam = K - 2d0 * G / 3d0
  D = 0d0
  do i = 1, 3
    do j = 1, 3
      D(i, j) = lam
    end do
    D(i, i) = lam + 2d0 * G
    D(i + 3, i + 3) = G
  end do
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

subroutine user_mod(IDTask, iMod, IsUndr, iStep, iTer, iEl, Int, X, Y, Z, Time0, dTime, Props, Sig0, Swp0, &
                    StVar0, dEps, D, BulkW, Sig, Swp, StVar, ipl, nStat, NonSym, iStrsDep, iTimeDep, iTang, &
                    iPrjDir, iPrjLen, iAbort)
  implicit none
  integer :: IDTask, iMod, IsUndr, iStep, iTer, iEl, Int, ipl, nStat, NonSym, iStrsDep, iTimeDep, iTang
  integer :: iPrjDir(*), iPrjLen, iAbort
  double precision :: X, Y, Z, Time0, dTime, Props(*), Sig0(*), Swp0, StVar0(*), dEps(*), D(6, 6), BulkW
  double precision :: Sig(*), Swp, StVar(*)
  double precision :: G, lam, sig_out(6), eqps
  integer :: i, j
  iAbort = 0
  select case (IDTask)
  case (4)
    nStat = 0
    if (iMod == 1) nStat = 1
    if (iMod > 2) iAbort = 1
  case (5)
    NonSym = 0; iStrsDep = 1; iTimeDep = 0; iTang = 1
  case (2, 3, 6)
    if (iMod == 1) then
      call vm_return(Sig0(1:6), StVar0(1), dEps(1:6), Props, sig_out, eqps, D)
      if (IDTask == 2) then
        Sig(1:6) = sig_out; StVar(1) = eqps
      end if
      if (IDTask == 6) call vm_return(Sig0(1:6), StVar0(1), 0d0 * dEps(1:6), Props, sig_out, eqps, D)
    else
      G = Props(1) / (2d0 * (1d0 + Props(2))); lam = Props(1) * Props(2) / ((1d0 + Props(2)) * (1d0 - 2d0 * Props(2)))
      D = 0d0
      do i = 1, 3
        do j = 1, 3
          D(i, j) = lam
        end do
        D(i, i) = lam + 2d0 * G
        D(i + 3, i + 3) = (i) * G
      end do
      if (IDTask == 2) Sig(1:6) = Sig0(1:6) + matmul(D, dEps(1:6))
    end if
  end select
end subroutine user_mod

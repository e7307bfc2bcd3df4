! A UDSM of two models. Model 1: von Mises with linear isotropic hardening (Props: E, nu,
! initial yield stress, hardening modulus; StVar(1): the equivalent plastic strain), the radial
! return of vm_return.f90. Model 2: elastic with a shear modulus of its own for each shear
! component (Props: E, nu; G_xy = G, G_yz = 2 G, G_zx = 3 G), so that the order of the
! components shows. Components xx, yy, zz, xy, yz, zx, tension positive, engineering shear.

subroutine user_mod(IDTask, iMod, IsUndr, iStep, iTer, iEl, Int, X, Y, Z, Time0, dTime, Props, Sig0, Swp0, &
                    StVar0, dEps, D, BulkW, Sig, Swp, StVar, ipl, nStat, NonSym, iStrsDep, iTimeDep, iTang, &
                    iPrjDir, iPrjLen, iAbort)
  implicit none
  integer :: IDTask, iMod, IsUndr, iStep, iTer, iEl, Int, ipl, nStat, NonSym, iStrsDep, iTimeDep, iTang
  integer :: iPrjDir(*), iPrjLen, iAbort
  double precision :: X, Y, Z, Time0, dTime, Props(*), Sig0(*), Swp0, StVar0(*), dEps(*), D(6, 6), BulkW
  double precision :: Sig(*), Swp, StVar(*)
  double precision :: sig_out(6), eqps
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
      call isotropic_stiffness(Props(1), Props(2), D)
      D(5, 5) = 2d0 * D(5, 5)
      D(6, 6) = 3d0 * D(6, 6)
      if (IDTask == 2) Sig(1:6) = Sig0(1:6) + matmul(D, dEps(1:6))
    end if
  end select
end subroutine user_mod

! Von Mises plasticity with linear isotropic hardening as a UMAT: the radial return of
! vm_return.f90. PROPS: E, nu, initial yield stress, hardening modulus; STATEV(1): the
! equivalent plastic strain. Tension positive, engineering shear strains, as a UMAT is called.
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
  double precision :: start(6), eqps
  start = stress
  call vm_return(start, statev(1), dstran, props, stress, eqps, ddsdde)
  statev(1) = eqps
end subroutine umat

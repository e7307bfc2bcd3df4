"""The machine code of a compiled (abstract_jit) model as object files for an exported library.

numba compiles each of the model's entry points into an LLVM module; the export emits that
module as position-independent object code for the processor numba compiled it for (so that
the library computes what the model computes in Python), renames the entry point to a name of
its own and makes every other symbol of the object local, so that the helpers numba links into
each entry point never meet. The model's Python source stays its one definition.
"""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path
from typing import Any

# The C type of each entry point (CompiledFunctions.hpp), by method name.
ROLES = ("compute_f", "compute_derivatives", "compute_D_e", "compute_elastic_state_variable_increment", "compute_g")


def _tool(name: str) -> str:
    found = shutil.which(name)
    if found is None:
        raise RuntimeError(f"Exporting a compiled model needs {name} (binutils) on the PATH.")
    return found


def _llvm_module(function: Any) -> tuple[str, str]:
    """The LLVM module numba made of one entry point, and the entry point's symbol in it. A function loaded from numba's cache keeps
    only the cached machine code for this process's JIT: it is compiled again, without the cache,
    from the same Python function, signature and options (numba's output is the same)."""
    if function._cache_hits > 0:
        import numba

        function = numba.cfunc(function._sig, cache=False, **function._compiler.targetoptions)(function._pyfunc)
    text: str = function._library.get_llvm_str()
    return text, function.native_name


def object_files(definition: Any, prefix: str, work: Path) -> dict[str, tuple[str, Path]]:
    """Each entry point of ``definition`` as an object file in ``work``, by method name: the C
    symbol it defines (``<prefix>_<method>``) and the file."""
    import llvmlite.binding as llvm  # type: ignore[import-untyped]

    objcopy = _tool("objcopy")
    made: dict[str, tuple[str, Path]] = {}
    for role in ROLES:
        function = definition.functions.get(role)
        if function is None:
            continue
        codegen = function._library._codegen
        text, native_name = _llvm_module(function)
        module = llvm.parse_assembly(text)
        module.verify()
        # numba's own processor and features (its JIT compiles for the host), position-independent.
        machine = llvm.Target.from_triple(module.triple).create_target_machine(
            cpu=codegen._get_host_cpu_name(),
            features=codegen._get_host_cpu_features(),
            opt=3,
            reloc="pic",
            codemodel="default",
        )
        raw = work / f"{prefix}_{role}.raw.o"
        raw.write_bytes(machine.emit_object(module))
        symbol = f"{prefix}_{role}"
        target = work / f"{prefix}_{role}.o"
        subprocess.run(
            [objcopy, f"--redefine-sym={native_name}={symbol}", str(raw), str(target)], check=True, capture_output=True
        )
        subprocess.run([objcopy, f"--keep-global-symbol={symbol}", str(target)], check=True, capture_output=True)
        made[role] = (symbol, target)
    return made

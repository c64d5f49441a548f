# Defaults for our own targets; third-party headers come in as system includes.
function(quokka_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    # Floating-point results must not depend on whether the compiler fuses multiply-adds.
    -ffp-contract=off)
  target_compile_definitions(${target} PRIVATE QT_USE_QSTRINGBUILDER)
endfunction()

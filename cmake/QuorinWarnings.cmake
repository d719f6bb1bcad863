# Our own targets build warning-clean; third-party code is not held to this.
function(quorin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wimplicit-fallthrough -Werror)
endfunction()

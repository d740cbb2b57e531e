function(ov_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    -Wno-invalid-offsetof -Wno-missing-field-initializers
    -fno-semantic-interposition)
endfunction()

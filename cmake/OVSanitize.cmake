# OV_SANITIZE=address;undefined instruments every target of the build.
if(OV_SANITIZE)
  string(REPLACE ";" "," _ov_sanitizers "${OV_SANITIZE}")
  add_compile_options(-fsanitize=${_ov_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_ov_sanitizers})
endif()

# OV_SANITIZE=address;undefined instruments every target of the build
# (OV_SANITIZE=thread for ThreadSanitizer).
if(OV_SANITIZE)
  string(REPLACE ";" "," _ov_sanitizers "${OV_SANITIZE}")
  set(_ov_sanitize_flags -fsanitize=${_ov_sanitizers} -fno-omit-frame-pointer)
  if("undefined" IN_LIST OV_SANITIZE)
    list(APPEND _ov_sanitize_flags -fno-sanitize-recover=undefined)
    # Under clang, "undefined" includes "function", which checks that a call
    # through a function pointer matches the callee's exact type. Every
    # message send calls its implementation through the generic IMP type and
    # casts it back to R(id, SEL, Args...), where the callee takes its own
    # class as self: that is the runtime's calling convention, not a fault,
    # so the check stays off.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      list(APPEND _ov_sanitize_flags -fno-sanitize=function)
    endif()
  endif()
  add_compile_options(${_ov_sanitize_flags})
  add_link_options(-fsanitize=${_ov_sanitizers})
endif()

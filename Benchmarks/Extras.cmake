# Per-program extras: peer libraries linked into one benchmark program only,
# never into the libraries.

# bench_data_additions: OpenSSL's MD5 measured beside ours.
if(TARGET bench_data_additions)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(bench_data_additions PRIVATE OpenSSL::Crypto)
endif()

# bench_strings: ICU's UTF-8 conversions measured beside ours.
if(TARGET bench_strings)
  target_link_libraries(bench_strings PRIVATE PkgConfig::ICU)
endif()

# bench_encodings: ICU's converters measured beside the library's.
if(TARGET bench_encodings)
  target_link_libraries(bench_encodings PRIVATE PkgConfig::ICU)
endif()

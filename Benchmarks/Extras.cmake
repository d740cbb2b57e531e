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

# bench_xml, bench_xml_parse, bench_xmlrpc: libxml2 called directly beside
# the library (which opens it on first use and does not link it).
foreach(_b bench_xml bench_xml_parse bench_xmlrpc)
  if(TARGET ${_b})
    target_link_libraries(${_b} PRIVATE PkgConfig::LIBXML2)
  endif()
endforeach()

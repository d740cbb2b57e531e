/* A shared object named libxml2.so.2 that has none of libxml2's functions:
   put first on the library path, it is what the XML layer opens, so the
   tests see how a missing or unusable libxml2 is reported. */
int ov_standin_libxml2(void);
int ov_standin_libxml2(void) { return 0; }

// Character properties: the worked values and the rows that tell the tables
// apart, plus the tables' invariants.
#include "UnicodeTestSupport.h"

namespace {

// Checks the lookup functions for case, combining class and decomposition in two ways. Each test
// first runs a short list of hand-picked characters through the public function, then looks at the
// table itself for properties the samples cannot prove, such as sorted codes and fixed first and
// last entries. The tests share no state and can run in any order.
TEST(UnicodeProperties, CaseMaps) {
  ov::AutoreleasePool pool;
  const struct {
    unichar in, lower, upper;
  } rows[] = {
      {0x0041, 0x0061, 0x0041}, {0x0061, 0x0061, 0x0041}, {0x0130, 0x0069, 0x0130}, {0x00FF, 0x00FF, 0x0178},
      {0x0131, 0x0131, 0x0049}, {0x03C2, 0x03C2, 0x03A3}, {0x00B5, 0x00B5, 0x039C}, {0x01C5, 0x01C6, 0x01C4},
      {0x2160, 0x2170, 0x2160}, {0x24B6, 0x24D0, 0x24B6}, {0xFF21, 0xFF41, 0xFF21}, {0x0410, 0x0430, 0x0410},
      {0x10A0, 0x10A0, 0x10A0}, {0xFF3A, 0xFF5A, 0xFF3A}, {0x00DF, 0x00DF, 0x00DF}, {0x03F2, 0x03F2, 0x03A3},
      {0x019E, 0x019E, 0x019E}, // its capital came after 3.0
  };
  for (auto &r : rows) {
    EXPECT_EQ(uni_tolower(r.in), r.lower) << std::hex << r.in;
    EXPECT_EQ(uni_toupper(r.in), r.upper) << std::hex << r.in;
  }
  // High bytes of the characters that have case data. 0x0130 lies on page 0x01 and needs a table
  // of its own, while 0x10A0 lies on page 0x10, which is not listed, so it maps to itself in the
  // rows above.
  const int pages[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F, 0x21, 0x24, 0xFF};
  for (int hi = 0; hi < 256; hi++) {
    bool data = std::find(std::begin(pages), std::end(pages), hi) != std::end(pages);
    // Compares addresses, not contents: a page without data must point at the one shared empty
    // table, and a page with data must not. Both maps are held to the same page list.
    EXPECT_EQ(ov_tolower_map[hi] == ov_casemap_empty_table, !data) << hi;
    EXPECT_EQ(ov_toupper_map[hi] == ov_casemap_empty_table, !data) << hi;
  }
}

TEST(UnicodeProperties, CombiningClasses) {
  ov::AutoreleasePool pool;
  const struct {
    unichar u;
    unsigned char cop;
  } rows[] = {{0x0041, 0}, {0x0300, 230}, {0x0301, 230}, {0x0314, 230}, {0x0345, 220}, {0x05B0, 10},
              {0x0901, 37}, {0x0902, 36}, {0x0F90, 6}, {0x0FB9, 6}, {0x0F98, 0}, {0x20E1, 1},
              {0xFB1E, 26}, {0xFE20, 230}, {0xFE23, 230}, {0xFE24, 0}, {0xFFFF, 0}, {0x0000, 0}};
  for (auto &r : rows) {
    EXPECT_EQ(OVPrivateUniCop(r.u), r.cop) << std::hex << r.u;
    EXPECT_EQ(uni_cop(r.u), r.cop) << std::hex << r.u;
  }
  EXPECT_EQ(uni_cop_table[0].code, 0x0300);
  EXPECT_EQ(uni_cop_table[uni_cop_table_size - 1].code, 0xFE23);
  // Codes must rise strictly, which also rules out duplicates. No entry may carry class 0, because
  // 0 is the answer for characters such as 0x0041 that lie outside the table.
  for (unsigned i = 0; i < uni_cop_table_size; i++) {
    EXPECT_NE(uni_cop_table[i].cop, 0) << i;
    if (i) {
      EXPECT_LT(uni_cop_table[i - 1].code, uni_cop_table[i].code) << i;
    }
  }
  // Low surrogates count as non-spacing although they have no row above; the high surrogate 0xD800
  // does not.
  EXPECT_TRUE(uni_isnonsp(0xDC00));
  EXPECT_TRUE(uni_isnonsp(0xDFFF));
  EXPECT_TRUE(uni_isnonsp(0x0301));
  EXPECT_FALSE(uni_isnonsp(0x0041));
  EXPECT_FALSE(uni_isnonsp(0xD800));
}

TEST(UnicodeProperties, Decompositions) {
  ov::AutoreleasePool pool;
  const struct {
    unichar u;
    std::vector<unichar> d; // empty: none
  } rows[] = {
      {0x00C0, {0x0041, 0x0300}}, {0x00E9, {0x0065, 0x0301}},         {0x01D5, {0x00DC, 0x0304}},
      {0x0386, {0x0391, 0x030D}}, {0x0390, {0x03B9, 0x0344}},         {0x04D8, {0x018F}},
      {0x0E33, {0x0E4D, 0x0E32}}, {0x0CCB, {0x0CC6, 0x0CC2, 0x0CD5}}, {0xFB4E, {0x05E4, 0x05BF}},
      {0x0041, {}},               {0xFFFF, {}},                       {0xAC00, {}},
      {0x0000, {}},
  };
  for (auto &r : rows) {
    // The result is a zero-terminated run, or null when there is none. It goes one step only:
    // 0x01D5 gives 0x00DC 0x0304, with 0x00DC left whole.
    const unichar *d = uni_is_decomp(r.u);
    if (r.d.empty()) {
      EXPECT_EQ(d, nullptr) << std::hex << r.u;
      continue;
    }
    // Has to stop the test here, since the loop below reads through the pointer.
    ASSERT_NE(d, nullptr) << std::hex << r.u;
    std::vector<unichar> got;
    while (*d) got.push_back(*d++);
    EXPECT_EQ(got, r.d) << std::hex << r.u;
  }
  EXPECT_EQ(uni_dec_table[0].code, 0x00C0);
  EXPECT_EQ(uni_dec_table[uni_dec_table_size - 1].code, 0xFB4E);
  for (unsigned i = 0; i < uni_dec_table_size; i++) {
    // The fifth unit must be zero so that a reader walking to the terminator stops even when all
    // four units before it are used. A zero first unit would make an entry that decomposes to
    // nothing.
    EXPECT_EQ(uni_dec_table[i].decomp[4], 0) << i;
    EXPECT_NE(uni_dec_table[i].decomp[0], 0) << i;
    if (i) {
      EXPECT_LT(uni_dec_table[i - 1].code, uni_dec_table[i].code) << i;
    }
  }
}

} // namespace

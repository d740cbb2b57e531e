// MD5 message digest (RFC 1321).
//
// The block transform is fully unrolled with the round constants inline; whole
// blocks are hashed straight from the caller's buffer, only a partial block is
// copied into the context.
#include "OVByteCodecs.h"

#include <bit>
#include <string.h>

namespace ov::codec {
namespace {

// Assembled byte by byte so the result is the same on any host; compilers turn
// this into a single load on little-endian machines.
inline uint32_t loadLE32(const uint8_t *p) {
  // Each byte is widened before its shift; as a promoted int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLE32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The low word goes first, the order MD5 uses for its length field: 24 bits are stored as 0x18
// followed by seven zero bytes.
inline void storeLE64(uint8_t *p, uint64_t v) {
  storeLE32(p, uint32_t(v));
  storeLE32(p + 4, uint32_t(v >> 32));
}

// F and G are written so the two halves share no carry-dependent term, which
// lets the adds of one step overlap; I is the usual c ^ (b | ~d).
#define OV_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two masked terms never have the same bit set, so adding them produces no carry and equals an
// OR.
#define OV_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define OV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define OV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Only the first register changes; the calls rotate the register names instead of moving values.
// The sums wrap modulo 2^32, which the algorithm relies on, so the operands must stay uint32_t.
#define OV_MD5_STEP(f, a, b, c, d, x, t, s)                                                     \
  do {                                                                                         \
    (a) += f((b), (c), (d)) + (x) + uint32_t(t);                                               \
    (a) = std::rotl((a), (s)) + (b);                                                           \
  } while (0)

// Reads blocks * 64 bytes at any alignment. The state lives in locals across all blocks and is
// written back once at the end; a count of 0 leaves it unchanged.
void transform(uint32_t state[4], const uint8_t *block, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks; --blocks, block += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLE32(block + 4 * i);
    // The values before the block are kept because they are added back after the four rounds.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Round one takes the words in order. Each step uses the register the previous step has just
    // changed, so the steps cannot be reordered.
    OV_MD5_STEP(OV_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    OV_MD5_STEP(OV_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    OV_MD5_STEP(OV_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    OV_MD5_STEP(OV_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    OV_MD5_STEP(OV_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    OV_MD5_STEP(OV_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    OV_MD5_STEP(OV_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    OV_MD5_STEP(OV_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    OV_MD5_STEP(OV_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    OV_MD5_STEP(OV_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    OV_MD5_STEP(OV_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    OV_MD5_STEP(OV_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    OV_MD5_STEP(OV_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    OV_MD5_STEP(OV_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    OV_MD5_STEP(OV_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    OV_MD5_STEP(OV_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Round two starts at word 1 and advances by 5 modulo 16: 1, 6, 11, 0.
    OV_MD5_STEP(OV_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    OV_MD5_STEP(OV_MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    OV_MD5_STEP(OV_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    OV_MD5_STEP(OV_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    OV_MD5_STEP(OV_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    OV_MD5_STEP(OV_MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    OV_MD5_STEP(OV_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    OV_MD5_STEP(OV_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    OV_MD5_STEP(OV_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    OV_MD5_STEP(OV_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    OV_MD5_STEP(OV_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    OV_MD5_STEP(OV_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    OV_MD5_STEP(OV_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    OV_MD5_STEP(OV_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    OV_MD5_STEP(OV_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    OV_MD5_STEP(OV_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round three starts at word 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    OV_MD5_STEP(OV_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    OV_MD5_STEP(OV_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    OV_MD5_STEP(OV_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    OV_MD5_STEP(OV_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    OV_MD5_STEP(OV_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    OV_MD5_STEP(OV_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    OV_MD5_STEP(OV_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    OV_MD5_STEP(OV_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    OV_MD5_STEP(OV_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    OV_MD5_STEP(OV_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    OV_MD5_STEP(OV_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    OV_MD5_STEP(OV_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    OV_MD5_STEP(OV_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    OV_MD5_STEP(OV_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    OV_MD5_STEP(OV_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    OV_MD5_STEP(OV_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round four starts at word 0 and advances by 7 modulo 16: 0, 7, 14, 5.
    OV_MD5_STEP(OV_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    OV_MD5_STEP(OV_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    OV_MD5_STEP(OV_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    OV_MD5_STEP(OV_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    OV_MD5_STEP(OV_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    OV_MD5_STEP(OV_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    OV_MD5_STEP(OV_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    OV_MD5_STEP(OV_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    OV_MD5_STEP(OV_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    OV_MD5_STEP(OV_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    OV_MD5_STEP(OV_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    OV_MD5_STEP(OV_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    OV_MD5_STEP(OV_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    OV_MD5_STEP(OV_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    OV_MD5_STEP(OV_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    OV_MD5_STEP(OV_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef OV_MD5_STEP
#undef OV_MD5_F
#undef OV_MD5_G
#undef OV_MD5_H
#undef OV_MD5_I

} // namespace

// The block needs no clearing, as a bit count of 0 says that none of it is pending. A context has
// to be initialized again after md5Final, which zeroes the chaining words too.
void md5Init(MD5Context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bitCount = 0;
}

void md5Update(MD5Context *ctx, const void *bytes, size_t length) {
  // Returning early keeps a null pointer with length 0 away from memcpy.
  if (length == 0) return;
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  // The pending byte count is derived from the total, so it must be read before the total grows.
  // After 70 bytes the count is 560 bits, and 70 & 63 = 6 bytes are pending.
  size_t used = size_t(ctx->bitCount >> 3) & 63;
  ctx->bitCount += uint64_t(length) << 3;  // modulo 2^64, as RFC 1321 defines the length

  if (used) {
    size_t room = 64 - used;
    // Strictly less: input that exactly fills the block is hashed at once, so at most 63 bytes
    // ever stay pending.
    if (length < room) {
      memcpy(ctx->block + used, in, length);
      return;
    }
    memcpy(ctx->block + used, in, room);
    transform(ctx->state, ctx->block, 1);
    in += room;
    length -= room;
  }
  if (size_t blocks = length / 64) {
    transform(ctx->state, in, blocks);
    in += blocks * 64;
    length -= blocks * 64;
  }
  // Any earlier partial block has been hashed by now, so the rest starts at offset 0. With 6
  // pending and 130 new bytes, 58 fill the block, 64 are hashed directly and 8 are kept.
  if (length) memcpy(ctx->block, in, length);
}

void md5Final(MD5Context *ctx, uint8_t digest[kMD5DigestLength]) {
  const uint64_t bits = ctx->bitCount;
  size_t used = size_t(bits >> 3) & 63;
  // At most 63 bytes are pending, so the marker byte always fits.
  ctx->block[used++] = 0x80;
  // The last 8 bytes of the final block belong to the length. With 55 pending bytes, used becomes
  // 56 and one block suffices; with 56 it becomes 57, so this block is zero-filled and hashed, and
  // the length goes into another.
  if (used > 56) {
    memset(ctx->block + used, 0, 64 - used);
    transform(ctx->state, ctx->block, 1);
    used = 0;
  }
  memset(ctx->block + used, 0, 56 - used);
  // This is the message length saved on entry; the padding is written straight into the block and
  // never counted.
  storeLE64(ctx->block + 56, bits);
  transform(ctx->state, ctx->block, 1);
  for (int i = 0; i < 4; ++i) storeLE32(digest + 4 * i, ctx->state[i]);
  // The context may hold message bytes; leave nothing of them behind.
  memset(ctx, 0, sizeof *ctx);
}

void md5(const void *bytes, size_t length, uint8_t digest[kMD5DigestLength]) {
  MD5Context ctx;
  md5Init(&ctx);
  md5Update(&ctx, bytes, length);
  md5Final(&ctx, digest);
}

} // namespace ov::codec

// The working buffer of one conversion: a 1024-unit local buffer, the
// caller's buffer, or a block grown in a zone; measuring only reuses the
// local buffer and keeps the count. finish() hands the result out.
#pragma once

#include "OVUnicodePrivate.h"

#include <cstring>

namespace ov::unicode {

// Also the smallest step by which grow() enlarges a block.
inline constexpr size_t kLocalUnits = 1024;
inline constexpr uint64_t kMaxUnits = 0xFFFFFFFFu; // counts are 32-bit

[[noreturn]] void internalBufferHandedOut(const char *function);

// A converter fills up to room() units at cursor(), reports them with advance(), calls grow() when
// room runs out and ends with one finish(). kind_ says whose storage buf_ is; only a Kind::own
// block belongs to this object, so the destructor frees nothing else.
template <class U> class ConversionBuffer {
public:
  ConversionBuffer(U **dst, unsigned int *size, NSZone *zone, unsigned int options, size_t slen)
      : dst_(dst), size_(size), zone_(zone), options_(options), slen_(slen) {
    term_ = (options & OVConvertAddTerminator) ? 1 : 0;
    measuring_ = dst == nullptr;
    if (dst && size && *size) {
      buf_ = *dst;
      cap_ = *size;
      kind_ = Kind::caller;
    } else {
      buf_ = local_;
      // With a terminator requested, 1023 units can be filled and finish() still has a slot for
      // the zero.
      cap_ = kLocalUnits - term_;
      kind_ = Kind::local;
    }
  }
  ConversionBuffer(const ConversionBuffer &) = delete;
  ConversionBuffer &operator=(const ConversionBuffer &) = delete;
  ~ConversionBuffer() {
    if (kind_ == Kind::own && buf_) NSZoneFree(zone_, buf_);
  }

  size_t room() const { return cap_ - pos_; }
  U *cursor() { return buf_ + pos_; }
  void advance(size_t k) { pos_ += k; }
  bool put(U u) {
    if (!room() && !grow()) return false;
    buf_[pos_++] = u;
    return true;
  }
  uint64_t total() const { return flushed_ + pos_; }

  // Room for more units: false when the conversion must fail here (no zone
  // to grow in, no memory, or a result past the 32-bit limit).
  bool grow() {
    // The units just written are counted and then overwritten: after a full 1024, flushed_ is 1024
    // and pos_ is 0 again.
    if (measuring_) {
      flushed_ += pos_;
      pos_ = 0;
      return flushed_ <= kMaxUnits;
    }
    if (!zone_ || cap_ >= kMaxUnits) return false;
    // Doubles, but adds at least 1024 units and reaches at least the source length. From a
    // caller's 100 units with slen_ 5000, want goes 200, 1124, 5000.
    uint64_t want = cap_ * 2;
    if (want < cap_ + kLocalUnits) want = cap_ + kLocalUnits;
    if (want < slen_) want = slen_;
    if (want > kMaxUnits) want = kMaxUnits;
    size_t bytes = static_cast<size_t>(want + term_) * sizeof(U);
    U *block;
    if (kind_ == Kind::own) {
      block = static_cast<U *>(NSZoneRealloc(zone_, buf_, bytes));
    } else {
      block = static_cast<U *>(NSZoneMalloc(zone_, bytes));
      if (block && pos_) memcpy(block, buf_, pos_ * sizeof(U));
    }
    // A failed realloc leaves the old block allocated, so it is freed here. Kind::none keeps the
    // destructor from freeing it again, and the null buf_ makes finish() return NO.
    if (!block) {
      if (kind_ == Kind::own) NSZoneFree(zone_, buf_);
      buf_ = nullptr;
      kind_ = Kind::none;
      cap_ = pos_ = 0;
      return false;
    }
    buf_ = block;
    kind_ = Kind::own;
    cap_ = static_cast<size_t>(want);
    return true;
  }

  BOOL finish(bool ok, const char *function) {
    if (total() > kMaxUnits) ok = false;
    if (term_ && !measuring_ && buf_) buf_[pos_] = 0;
    if (size_) *size_ = static_cast<unsigned int>(total() > kMaxUnits ? kMaxUnits : total());
    if (measuring_) return ok ? YES : NO;
    if (!buf_) return NO; // memory ran out while growing
    if (!ok && !(options_ & OVConvertKeepPartialResult)) return NO;
    size_t bytes = (pos_ + term_) * sizeof(U);
    if (options_ & OVConvertAutoreleasedResult) {
      void *copy;
      try {
        copy = OVAutoreleasedBuffer(static_cast<NSUInteger>(bytes));
      } catch (...) {
        return NO;
      }
      if (bytes) memcpy(copy, buf_, bytes);
      return handOut(static_cast<U *>(copy), ok, function);
    }
    if (zone_) {
      // A result in local_, or in a buffer with spare capacity, moves to a block of exactly pos_ +
      // term_ units. That includes a partly filled caller's buffer, so *dst can come back pointing
      // elsewhere.
      if (kind_ == Kind::local || pos_ < cap_) {
        U *block;
        if (kind_ == Kind::own) {
          block = static_cast<U *>(NSZoneRealloc(zone_, buf_, bytes));
          if (block) buf_ = nullptr; // now the result's
        } else {
          block = static_cast<U *>(NSZoneMalloc(zone_, bytes));
          if (block && bytes) memcpy(block, buf_, bytes);
        }
        if (!block) return NO;
        return handOut(block, ok, function);
      }
      U *result = buf_;
      if (kind_ == Kind::own) buf_ = nullptr;
      return handOut(result, ok, function);
    }
    // Without a zone the result cannot leave local_, which dies with this object.
    if (kind_ == Kind::local) return NO;
    return handOut(buf_, ok, function);
  }

private:
  enum class Kind { local, caller, own, none };

  BOOL handOut(U *result, bool ok, const char *function) {
    if (result == local_) internalBufferHandedOut(function);
    // Still set only after finish() copied an own block into an autoreleased buffer; the zone
    // paths clear buf_ first.
    if (kind_ == Kind::own && buf_) {
      NSZoneFree(zone_, buf_);
      buf_ = nullptr;
    }
    *dst_ = result;
    return ok ? YES : NO;
  }

  U local_[kLocalUnits];
  U **dst_;
  unsigned int *size_;
  NSZone *zone_;
  unsigned int options_;
  uint64_t slen_;
  size_t term_ = 0;
  bool measuring_ = false;
  U *buf_ = nullptr;
  size_t cap_ = 0;
  size_t pos_ = 0;
  uint64_t flushed_ = 0;
  Kind kind_ = Kind::local;
};

} // namespace ov::unicode

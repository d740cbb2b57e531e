// Enumerators: -nextObject answers each element once, then nil. NSEnumerator
// is abstract; collections answer private concrete enumerators.
//
// From C++, loops read naturally through the adaptors at the end:
//   for (id key : ov::each(dictionary->keyEnumerator())) ...
//   for (NSString *s : ov::each<NSString>(array)) ...
#pragma once

#include <Foundation/NSObject.h>

#include <iterator>

struct NSArray;

struct OV_EXPORT NSEnumerator : NSObject {
  OV_DECLARE_CLASS(NSEnumerator)

  /// Primitive (dispatched): the next element, nil at the end.
  id nextObject() { return ov::send<id>(this, OV_SEL(nextObject)); }
  /// The elements not yet answered, in order (autoreleased); exhausts the receiver.
  NSArray *allObjects() { return ov::send<NSArray *>(this, OV_SEL(allObjects)); }
};

namespace ov {

/// A single-pass range over an enumerator; the enumerator is retained for the
/// life of the range.
template <class T = objc_object> class EnumeratorRange {
public:
  class iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T *;
    using difference_type = std::ptrdiff_t;
    using pointer = T **;
    using reference = T *;
    iterator() = default;
    explicit iterator(NSEnumerator *e) : e_(e) { advance(); }
    T *operator*() const { return current_; }
    iterator &operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(const iterator &o) const { return current_ == o.current_; }
    bool operator!=(const iterator &o) const { return current_ != o.current_; }

  private:
    void advance() { current_ = e_ ? reinterpret_cast<T *>(e_->nextObject()) : nullptr; }
    NSEnumerator *e_ = nullptr;
    T *current_ = nullptr;
  };
  explicit EnumeratorRange(NSEnumerator *e) : e_(e) { if (e_) e_->retain(); }
  EnumeratorRange(const EnumeratorRange &) = delete;
  EnumeratorRange &operator=(const EnumeratorRange &) = delete;
  ~EnumeratorRange() { if (e_) e_->release(); }
  iterator begin() { return iterator(e_); }
  iterator end() { return iterator(); }

private:
  NSEnumerator *e_;
};

template <class T = objc_object> inline EnumeratorRange<T> each(NSEnumerator *e) { return EnumeratorRange<T>(e); }

} // namespace ov

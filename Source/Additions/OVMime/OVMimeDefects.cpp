// The parser's record of damaged input: the defects list, the bytes that
// followed a complete document, and the settings of lenient parsing.
#include "OVMimePrivate.h"

#include <Foundation/NSValue.h>

#include <cstdarg>

using namespace ov::mime;

namespace ov::mime {

// Gives up the references this state owns. Defects still held at this point are dropped without
// being logged or recorded.
ParserState::~ParserState() {
  if (ownDefects) ownDefects->release();
  if (excess) excess->release();
  for (RecentName &r : recentNames)
    if (r.name) r.name->release();
  dropHeldDefects(*this);
}

namespace {

// `offset` counts the outermost input.
void recordDefect(ParserState &st, uint64_t offset, NSString *code, NSString *text) {
  // A reference to the slot that st.defects points to, so the array made for the first defect is
  // stored there and defects() finds it.
  NSMutableArray *&list = *st.defects;
  // Past the limit, further defects are dropped, so badly damaged input cannot grow the list
  // without end. A line from logDefect is still logged.
  if (list && list->count() >= kMaximumDefects) return;
  if (!list) list = NSMutableArray::new_();
  ov::AutoreleasePool pool;
  id keys[3] = {ov::asId(OV_STR("offset")), ov::asId(OV_STR("code")), ov::asId(OV_STR("text"))};
  id values[3] = {ov::asId(NSNumber::numberWithUnsignedLongLong((unsigned long long)offset)), ov::asId(code),
                  ov::asId(text ? text : OV_STR(""))};
  list->addObject(ov::asId(NSDictionary::dictionaryWithObjects(values, keys, 3)));
}

// Keeps a defect (and its log line, retained) for the end of the part.
void holdDefect(ParserState &st, NSString *line, uint64_t offset, NSString *code, NSString *text) {
  NSString *t = text ? text : OV_STR("");
  // The entry outlives the caller's strings, so it takes its own references, which releaseHeld
  // gives back. From logDefect, line and text are the same string, retained twice and released
  // twice.
  if (line) line->retain();
  if (code) code->retain();
  t->retain();
  st.holdInto->push_back(ParserState::HeldDefect{line, offset, code, t});
}

void releaseHeld(ParserState::HeldDefect &d) {
  if (d.line) d.line->release();
  if (d.code) d.code->release();
  if (d.text) d.text->release();
}

} // namespace

// `offset` counts within this parser's own input; adding st.base makes it count the outermost one,
// so base 100 and offset 7 give 107. While holdInto is set the defect waits there instead of
// reaching the list.
void addDefect(OVMimeParser *self, uint64_t offset, NSString *code, NSString *text) {
  if (!self) return;
  ParserState &st = *self->_state;
  if (st.holdInto) return holdDefect(st, nullptr, st.base + offset, code, text);
  recordDefect(st, st.base + offset, code, text);
}

// The formatted message serves as both the log line and the defect's text. While defects are held
// the logging waits too, so dropping them also drops their log lines. Unlike addDefect, this needs
// a non-null self.
void logDefect(OVMimeParser *self, uint64_t offset, NSString *code, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *line = ov_cast<NSString>(NSString::alloc()->initWithFormatArguments(format, ap));
  va_end(ap);
  ParserState &st = *self->_state;
  if (st.holdInto) {
    holdDefect(st, line, st.base + offset, code, line);
  } else {
    NSLog(OV_STR("%@"), line);
    recordDefect(st, st.base + offset, code, line);
  }
  line->release();
}

void flushHeldDefects(OVMimeParser *self) {
  ParserState &st = *self->_state;
  if (st.held.empty()) return;
  std::vector<ParserState::HeldDefect> held;
  // Emptying st.held first means that nothing done in the loop, such as pushing to holdInto, can
  // disturb the vector being walked.
  held.swap(st.held);
  for (ParserState::HeldDefect &d : held) {
    if (st.holdInto) {
      st.holdInto->push_back(d); // the references go along
      continue;
    }
    if (d.line) NSLog(OV_STR("%@"), d.line);
    // The held offset already includes st.base, so it goes straight to recordDefect; addDefect
    // would add the base a second time.
    recordDefect(st, d.offset, d.code, d.text);
    releaseHeld(d);
  }
}

void dropHeldDefects(ParserState &st) {
  for (ParserState::HeldDefect &d : st.held) releaseHeld(d);
  st.held.clear();
}

void keepExcess(OVMimeParser *self, const uint8_t *p, size_t n, uint64_t offset) {
  ParserState &st = *self->_state;
  if (!n) return;
  if (st.paddingEnded && !st.reportedBase64) {
    // Padding ended the base64 data; anything but white space or more
    // padding after it is data the decoding stopped short of.
    for (size_t i = 0; i < n; i++) {
      // With "=", CR, LF, "abc" the report names offset + 3, the first byte that is neither
      // padding nor white space.
      if (p[i] != '=' && !isByteSpace(p[i])) {
        st.reportedBase64 = true;
        addDefect(self, offset + i, OV_STR("bad-base64"), OV_STR(""));
        break;
      }
    }
  }
  if (!st.paddingEnded && !st.reportedExcess) {
    st.reportedExcess = true;
    addDefect(self, offset, OV_STR("excess-data"), OV_STR(""));
  }
  if (!st.excess) st.excess = NSMutableData::new_();
  // The kept bytes are capped at maxHeaderBytes, though the defect above is reported either way:
  // with a limit of 100 and 90 kept, 30 new bytes add 10. Returning when full also keeps the
  // subtraction from wrapping.
  NSUInteger have = st.excess->length();
  if (have >= st.maxHeaderBytes) return;
  size_t room = st.maxHeaderBytes - have;
  st.excess->appendBytes(p, (NSUInteger)(n < room ? n : room));
}

} // namespace ov::mime

// ---------------------------------------------------------------------------

NSArray *OVMimeParser::defects() {
  // The caller gets an autoreleased copy, which later defects don't change, and an empty array
  // rather than nil when there are none.
  NSMutableArray *list = *_state->defects;
  if (!list) return NSArray::array();
  return ov_cast<NSArray>(ov_cast<NSObject>(list->copy())->autorelease());
}

NSData *OVMimeParser::excessData() {
  if (!_state->excess) return NSData::data();
  return ov_cast<NSData>(ov_cast<NSObject>(_state->excess->copy())->autorelease());
}

void OVMimeParser::setLenient(BOOL flag) { _state->lenient = flag; }
BOOL OVMimeParser::isLenient() { return _state->lenient; }
void OVMimeParser::expectNoBody() { _state->noBody = true; }
